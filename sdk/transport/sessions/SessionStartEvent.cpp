// The session-start event message and the facts it is made from.
#include "sdk/transport/sessions/SessionStartEvent.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pb_decode.h>
#include <pb_encode.h>
#include <sstream>

#include "platform/telephony/CTTelephonyNetworkInfo.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/core/logging/ZDRLoggerWrapper.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/foundation/logger/ZUTLogRedaction.h"
#include "sdk/foundation/network/ZUTNetworkInfo.h"
#include "sdk/transport/ZTRNanoPBHelpers.h"
#include "sdk/transport/sessions/SessionGenerator.h"
#include "sdk/transport/sessions/sessions_event.pb.h"

// Builds, encodes, decodes and prints the session-start message. The constructor fills a nanopb
// struct from the session, application facts and clock; setters later overwrite the installation
// ID, token, sampling rate, subscriber states and network facts. Text fields are heap arrays owned
// by the struct, so they are swapped through one helper that frees the old array, and the
// destructor releases what remains. Encoding yields the bytes for the transport, and the printout
// is made from a message decoded back from those bytes. Small mapping functions turn platform
// names into enum numbers and enum numbers into printed names.
void ZDRSessionsLog(long level, const std::string& message) {
  ZDRLoggerWrapper::logWithLevelServiceCodeMessage(static_cast<ZDRLoggerLevel>(level), kZDRSessionsService,
                                                   kZDRSessionsCode, message);
}

// ---- Byte arrays ----

pb_bytes_array_s* ZDRSESBytesArrayFromData(const Data& data, Error* error) { return ZTREncodeData(data, error); }

// Allocates a new array that the caller owns: it has to be stored in a message field or freed with
// ZDRSESFreeNanopbBuffer.
pb_bytes_array_s* ZDRSESBytesArrayFromString(const std::optional<std::string>& text, Error* error) {
  // An absent text counts as the empty string.
  return ZTREncodeString(text.value_or(""), error);
}

// Copies by the stored size, so no terminating zero is needed and zero bytes inside the text
// survive. A null array and an empty one both give an empty string.
std::string ZDRSESStringFromBytesArray(const pb_bytes_array_s* array) {
  if (!array || array->size == 0) return "";
  return std::string(reinterpret_cast<const char*>(array->bytes), array->size);
}

// Must match the C allocator that the arrays come from; free accepts null, so a field that was
// never set can be passed.
void ZDRSESFreeNanopbBuffer(void* pointer) { std::free(pointer); }

std::optional<std::string> ZDRSESSysctlString(const char* name) { return ZUTAppEnvironmentUtil::getSysctlEntry(name); }

namespace {

// The field takes ownership of value. Its old content must be null or a heap array no other
// message still points to, because it is freed here.
void replace(pb_bytes_array_t*& field, pb_bytes_array_t* value) {
  ZDRSESFreeNanopbBuffer(field);
  field = value;
}

// Sets a text field; a text too long for it leaves the field empty and is logged and returned.
std::optional<Error> replaceText(pb_bytes_array_t*& field, const char* name, const std::string& text) {
  Error error;
  // The new array is made before the old one is released, so text may be derived from the field's
  // current content.
  pb_bytes_array_t* value = ZDRSESBytesArrayFromString(text, &error);
  if (!value) {
    ZDRSessionsLog(ZDRLoggerLevelError,
                   std::string("The session event's ") + name + " is left empty: " + error.description());
    // The fallback allocation passes no error pointer, so the first error stays intact for the
    // check below.
    value = ZDRSESBytesArrayFromString("");
  }
  replace(field, value);
  // An error counts as set when its domain is non-empty; a default-constructed one means the text
  // was stored.
  if (!error.domain().empty()) return error;
  return std::nullopt;
}

std::string lowercased(std::string text) {
  // Taking each byte as unsigned char matters: std::tolower has undefined behaviour for negative
  // values, which plain char can yield for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  // Text made only of blanks has no first character to keep, and returning here keeps npos out of
  // the length arithmetic below. For " canary\n", start is 1 and end is 6, so 6 characters are
  // kept.
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

Error encodeErrorWithMessage(const std::string& message) {
  return Error("ZDRSESEncodeError", -1, Value::Dictionary{{kLocalizedDescriptionKey, Value(message)}});
}

const char* streamErrorMessage(const char* text) { return text ? text : "(none)"; }

// Encodes in two passes: the first only measures, the second writes into a buffer of exactly that
// size. The message must not change between them, or the buffer may no longer fit. Either failure
// sets the error and returns nullopt.
std::optional<Data> encodeMessage(const pb_msgdesc_t* fields, const void* message, Error* error) {
  size_t size = 0;
  if (!pb_get_encoded_size(&size, fields, message)) {
    // The sizing pass has no stream of its own to carry an error text.
    setError(error, encodeErrorWithMessage(std::string("Error in nanopb encoding to get size: ") + "(none)"));
    return std::nullopt;
  }
  Data data(size);
  pb_ostream_t stream = pb_ostream_from_buffer(data.data(), data.size());
  if (!pb_encode(&stream, fields, message)) {
    setError(error, encodeErrorWithMessage(std::string("Error in nanopb encoding: ") +
                                           streamErrorMessage(PB_GET_ERROR(&stream))));
    return std::nullopt;
  }
  return data;
}

// Turns an encoding failure into empty data, so callers get no error value. Such a failure writes
// two log lines: the first carries the cause, the second says that empty data is returned.
Data encodeSessionEvent(const zodevozo_appquality_sessions_SessionEvent& proto) {
  Error error;
  auto data = encodeMessage(&zodevozo_appquality_sessions_SessionEvent_msg, &proto, &error);
  if (!error.domain().empty()) {
    ZDRLogBasic(ZDRLoggerLevelError, "ZodevozoSessions", "I-SES000001",
                "Session Event failed to encode as proto with error: " + error.description());
  }
  if (!data) {
    ZDRLogBasic(ZDRLoggerLevelError, "ZodevozoSessions", "I-SES000002",
                "Session Event generated nil transportBytes. Returning empty data.");
    return Data();
  }
  return *data;
}

// Byte strings as the printout shows them.
std::string printed(const pb_bytes_array_t* array) {
  // A missing array and a present but empty one print differently, which shows whether a field was
  // set at all.
  if (!array) return "<NULL>";
  if (array->size == 0) return "<EMPTY>";
  return ZDRSESStringFromBytesArray(array);
}

// Finds the shortest decimal text that reads back as the same double, trying 1 to 17 significant
// digits. For 0.25, one digit gives "0.2", which reads back differently, and two digits give
// "0.25", which is returned.
std::string shortestDouble(double value) {
  std::ostringstream out;
  out.precision(17);
  for (int precision = 1; precision <= 17; ++precision) {
    std::ostringstream attempt;
    attempt.precision(precision);
    attempt << value;
    if (std::strtod(attempt.str().c_str(), nullptr) == value) return attempt.str();
  }
  // Reached when no attempt compares equal, as with NaN, which is unequal even to itself.
  out << value;
  return out.str();
}

}  // namespace

// ---- Facts ----

int64_t NetworkInfo::networkType() const { return ZUTNetworkInfo::getNetworkType(); }
std::optional<std::string> NetworkInfo::mobileSubtype() const { return ZUTNetworkInfo::getNetworkRadioType(); }

ApplicationInfo::ApplicationInfo(std::string appID, std::shared_ptr<NetworkInfoProtocol> networkInfo,
                                 std::map<std::string, std::string> envParams,
                                 std::optional<Value::Dictionary> infoDict)
    : appID_(std::move(appID)), networkInformation_(std::move(networkInfo)), envParams_(std::move(envParams)),
      infoDict_(std::move(infoDict)) {}

// A missing dictionary, a missing key and a value that is not a string all give an empty version,
// so the event can still be built.
std::string ApplicationInfo::appDisplayVersion() const {
  if (!infoDict_) return "";
  const Value* value = infoDict_->find("CFBundleShortVersionString");
  return value && value->isString() ? value->asString() : "";
}

std::string ApplicationInfo::appBuildVersion() const {
  if (!infoDict_) return "";
  const Value* value = infoDict_->find("CFBundleVersion");
  return value && value->isString() ? value->asString() : "";
}

// Ignores case and surrounding blanks, so " Staging\n" gives 1. An absent variable or any other
// word counts as production, 0.
int ApplicationInfo::applicationEnvironment() const {
  auto it = envParams_.find(kApplicationInfoRunEnvironmentVariable);
  if (it == envParams_.end()) return 0;
  std::string environment = lowercased(trimmed(it->second));
  if (environment == "staging") return 1;
  if (environment == "canary") return 2;
  return 0;
}

uint64_t Time::timestampUS() const { return timestampUS(Date::now()); }

// Drops the fraction before scaling, so 1700000000.75 seconds becomes 1700000000000000. The upper
// limit keeps the product within 64 bits: 1.8e13 times 1000000 is 1.8e19, just under 2^64, about
// 1.845e19.
uint64_t Time::timestampUS(Date date) {
  double seconds = date.timeIntervalSince1970();
  // Before 1970 or not a number: no meaningful whole-second count.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 1.8e13) return 0;
  return static_cast<uint64_t>(seconds) * 1000000ULL;
}

// Matches the whole name regardless of case, so "iOS" gives 4 while a longer name starting with
// "ios" needs its own entry. An unknown name is logged with its original spelling and becomes 0.
uint32_t osNameFromPlatform(const std::string& platform) {
  static const std::pair<const char*, uint32_t> names[] = {
      {"macos", 1}, {"maccatalyst", 2}, {"ios_on_mac", 3}, {"ios", 4}, {"tvos", 5}, {"watchos", 6}, {"ipados", 7}};
  std::string lower = lowercased(platform);
  for (const auto& [name, value] : names) {
    if (lower == name) return value;
  }
  ZDRSessionsLog(ZDRLoggerLevelWarning, "Found unknown OSName: \"" + platform + "\" while converting.");
  return 0;
}

uint32_t mobileSubtypeFromRadio(const std::optional<std::string>& radio) {
  // The platform names each radio access technology by a constant whose value is its own name.
  static const std::pair<const char*, uint32_t> subtypes[] = {
      {CTRadioAccessTechnologyGPRS, 1},
      {CTRadioAccessTechnologyEdge, 2},
      {CTRadioAccessTechnologyWCDMA, 4},
      {"CTRadioAccessTechnologyCDMA1x", 4},
      {CTRadioAccessTechnologyHSDPA, 8},
      {"CTRadioAccessTechnologyHSUPA", 9},
      {"CTRadioAccessTechnologyCDMAEVDORev0", 5},
      {"CTRadioAccessTechnologyCDMAEVDORevA", 6},
      {"CTRadioAccessTechnologyCDMAEVDORevB", 12},
      {"CTRadioAccessTechnologyeHRPD", 14},
      {CTRadioAccessTechnologyLTE, 13},
  };
  // An absent radio is looked up as an empty text, and a name that matches nothing leaves the
  // subtype at 0.
  std::string value = radio.value_or("");
  uint32_t subtype = 0;
  for (const auto& [name, code] : subtypes) {
    if (value == name) {
      subtype = code;
      break;
    }
  }
  // Both 5G constants, non-standalone and standalone, share the value 20 and are tested outside
  // the table.
  if (value == CTRadioAccessTechnologyNRNSA || value == CTRadioAccessTechnologyNR) subtype = 20;
  return subtype;
}

namespace {
// A name's position in the list is its enum value, so entries must stay in numeric order without
// gaps. For the log environments, 3 gives "PROD" and 4 gives the "Unrecognized" text.
std::string describe(uint32_t value, std::initializer_list<const char*> names, const char* type, const char* full) {
  if (value < names.size()) return *(names.begin() + value);
  return std::string("Unrecognized ") + type + ". Please update the " + full + " CustomStringConvertible extension";
}
}  // namespace

std::string describeEventType(uint32_t value) {
  return describe(value, {"UNKNOWN", "SESSION_START"}, "EventType", "zodevozo_appquality_sessions_EventType");
}
std::string describeDataCollectionState(uint32_t value) {
  return describe(value, {"UNKNOWN", "SDK_NOT_INSTALLED", "ENABLED", "DISABLED", "DISABLED_REMOTE", "SAMPLED"},
                  "DataCollectionState", "zodevozo_appquality_sessions_DataCollectionState");
}
std::string describeLogEnvironment(uint32_t value) {
  return describe(value, {"UNKNOWN", "CANARY", "STAGING", "PROD"}, "LogEnvironment",
                  "zodevozo_appquality_sessions_LogEnvironment");
}
std::string describeOsName(uint32_t value) {
  return describe(
      value,
      {"UNKNOWN_OSNAME", "MACOS", "MACCATALYST", "IOS_ON_MAC", "IOS", "TVOS", "WATCHOS", "IPADOS", "UNSPECIFIED"},
      "OsName", "zodevozo_appquality_sessions_OsName");
}

// ---- The event ----

SessionStartEvent::SessionStartEvent(const SessionInfo& sessionInfo, const ApplicationInfoProtocol& appInfo,
                                     const TimeProvider& time)
    : proto_(std::make_unique<Proto>()) {
  Proto& p = *proto_;
  // Starts from null array pointers, which the text setters below rely on when they free the
  // previous content.
  p = Proto{};
  p.event_type = zodevozo_appquality_sessions_EventType_SESSION_START;
  auto& session = p.session_data;
  // Results of these calls are dropped on purpose of construction continuing: a text that does not
  // fit is logged, its field stays empty and the rest of the event is still built.
  replaceText(session.session_id, "session ID", sessionInfo.sessionId);
  replaceText(session.first_session_id, "first session ID", sessionInfo.firstSessionId);
  session.session_index = sessionInfo.sessionIndex;
  session.event_timestamp_us = static_cast<int64_t>(time.timestampUS());

  auto& app = p.application_info;
  replaceText(app.app_id, "app ID", appInfo.appID());
  replaceText(app.session_sdk_version, "SDK version", ZDRZodevozoVersion());
  replaceText(app.os_version, "system version", ZUTAppEnvironmentUtil::systemVersion());
  // The two scales run in opposite directions: production 0 becomes 3, staging 1 becomes 2 and
  // canary 2 becomes 1.
  app.log_environment = static_cast<zodevozo_appquality_sessions_LogEnvironment>(3 - appInfo.applicationEnvironment());
  replaceText(app.device_model, "device model", ZUTAppEnvironmentUtil::deviceSimulatorModel());

  // The platform details sit in a oneof, and this tag tells nanopb which member to encode and
  // release. Without it the Apple fields below would be neither sent nor freed.
  app.which_platform_info = ZDRSESApplePlatformInfoTag();
  auto& apple = app.platform_info.apple_app_info;
  replaceText(apple.bundle_short_version, "display version", appInfo.appDisplayVersion());
  replaceText(apple.app_build_version, "build version", appInfo.appBuildVersion());
  apple.os_name = static_cast<zodevozo_appquality_sessions_OsName>(
      osNameFromPlatform(ZUTAppEnvironmentUtil::appleDevicePlatform()));
  replace(apple.tag5_text, ZDRSESBytesArrayFromString(""));
  // Placeholder network facts: type 8 and the subtype of an absent radio stand until
  // setNetworkFacts replaces them. The network object held by appInfo is not consulted here.
  apple.network_connection_info.network_type = 8;
  apple.network_connection_info.mobile_subtype = mobileSubtypeFromRadio(std::string());

  // Both subscribers start as not installed, and each state stays so until its setter is called.
  session.data_collection_status.performance = zodevozo_appquality_sessions_DataCollectionState_SDK_NOT_INSTALLED;
  session.data_collection_status.rodovadiruz = zodevozo_appquality_sessions_DataCollectionState_SDK_NOT_INSTALLED;
}

SessionStartEvent::~SessionStartEvent() { releaseProto(*proto_); }

// nanopb walks the message description and frees every pointer field it finds. It serves the
// event's own message and decoded copies alike, since each owns separate arrays.
void SessionStartEvent::releaseProto(Proto& proto) {
  pb_release(&zodevozo_appquality_sessions_SessionEvent_msg, &proto);
}

std::optional<Error> SessionStartEvent::setInstallationID(const std::string& installationID) {
  return replaceText(proto_->session_data.zodevozo_installation_id, "installation ID", installationID);
}

std::optional<Error> SessionStartEvent::setAuthenticationToken(const std::string& token) {
  return replaceText(proto_->session_data.zodevozo_authentication_token, "authentication token", token);
}

void SessionStartEvent::setSamplingRate(double rate) {
  proto_->session_data.data_collection_status.session_sampling_rate = rate;
}

// The number is cast without a range check, so the caller must pass a value of the
// DataCollectionState enum.
void SessionStartEvent::setRodovadiruzState(uint32_t state) {
  proto_->session_data.data_collection_status.rodovadiruz =
      static_cast<zodevozo_appquality_sessions_DataCollectionState>(state);
}

void SessionStartEvent::setPerformanceState(uint32_t state) {
  proto_->session_data.data_collection_status.performance =
      static_cast<zodevozo_appquality_sessions_DataCollectionState>(state);
}

void SessionStartEvent::setNetworkFacts(const NetworkInfoProtocol& network) {
  auto& apple = proto_->application_info.platform_info.apple_app_info;
  replace(apple.tag5_text, ZDRSESBytesArrayFromString(""));
  int64_t type = network.networkType();
  // Mobile 0 and Wi-Fi 1 pass through unchanged; everything else, including -1 for no network,
  // becomes 8.
  apple.network_connection_info.network_type = type == 0 ? 0 : type == 1 ? 1 : 8;
  apple.network_connection_info.mobile_subtype = mobileSubtypeFromRadio(network.mobileSubtype());
}

// The optional is always engaged: a failed encoding arrives as empty data, not as nullopt.
std::optional<Data> SessionStartEvent::transportBytes() const { return encodeSessionEvent(*proto_); }

SessionStartEvent::Proto SessionStartEvent::roundTrippedMessage() const {
  Data bytes = encodeSessionEvent(*proto_);
  Proto decoded{};
  pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
  // Decoding allocates new arrays for the text fields, so the result shares nothing with the
  // event's own message. A failure is logged only when the stream carries a text, and the message
  // is returned either way.
  if (!pb_decode(&stream, &zodevozo_appquality_sessions_SessionEvent_msg, &decoded)) {
    const char* text = PB_GET_ERROR(&stream);
    if (text && *text)
      ZDRSessionsLog(ZDRLoggerLevelError, std::string("Session Event failed to decode transportBytes: ") + text);
  }
  return decoded;
}

std::string SessionStartEvent::describeRoundTripped(const std::string& commandLineArgument) const {
  Proto decoded = roundTrippedMessage();
  // The text has to be complete before the release, because the printout reads the decoded arrays.
  std::string text = describeEvent(decoded, commandLineArgument);
  releaseProto(decoded);
  return text;
}

std::string SessionStartEvent::describeEvent(const Proto& p, const std::string& argument) {
  const auto& session = p.session_data;
  const auto& status = session.data_collection_status;
  const auto& app = p.application_info;
  zodevozo_appquality_sessions_AppleApplicationInfo apple{};
  // The oneof member is read only when its tag is set; otherwise the zeroed struct prints "<NULL>"
  // texts and zero numbers. This is a shallow copy whose arrays still belong to p, so it must not
  // be released here.
  if (app.which_platform_info == ZDRSESApplePlatformInfoTag()) apple = app.platform_info.apple_app_info;
  std::string text;
  text += "Printing Session Event due to \"" + argument;
  text += "\" command line argument\nSession Event:\n  event_type: " + describeEventType(p.event_type);
  text += "\n  session_data\n    session_id: " + printed(session.session_id);
  text += "\n    first_session_id: " + printed(session.first_session_id);
  text += "\n    session_index: " + std::to_string(session.session_index);
  text += "\n    event_timestamp_us: " + std::to_string(session.event_timestamp_us);
  text += "\n    zodevozo_installation_id: " + printed(session.zodevozo_installation_id);
  // The token is a credential: the printout says whether there is one, never what it is.
  const pb_bytes_array_t* token = session.zodevozo_authentication_token;
  // Only a non-empty token is replaced by the redaction text; a null or empty one still prints as
  // "<NULL>" or "<EMPTY>".
  text += "\n    zodevozo_authentication_token:\n        " +
          (token && token->size > 0 ? std::string(kZUTRedactedValue) : printed(token));
  text += "\n    data_collection_status\n      rodovadiruz: " + describeDataCollectionState(status.rodovadiruz);
  text += "\n      performance: " + describeDataCollectionState(status.performance);
  text += "\n      session_sampling_rate: " + shortestDouble(status.session_sampling_rate);
  text += "\n  application_info\n    app_id: " + printed(app.app_id);
  text += "\n    session_sdk_version: " + printed(app.session_sdk_version);
  text += "\n    os_version: " + printed(app.os_version);
  text += "\n    device_model: " + printed(app.device_model);
  text += "\n    development_platform_name: " + printed(app.development_platform_name);
  text += "\n    development_platform_version: " + printed(app.development_platform_version);
  text += "\n    session_sdk_version: " + printed(app.session_sdk_version);
  text += "\n    apple_app_info\n      bundle_short_version: " + printed(apple.bundle_short_version);
  text += "\n      app_build_version: " + printed(apple.app_build_version);
  text += "\n      network_connection_info\n        network_type: " +
          std::to_string(apple.network_connection_info.network_type);
  text += "\n        mobile_subtype: " + std::to_string(apple.network_connection_info.mobile_subtype);
  text += "\n      os_name: " + describeOsName(apple.os_name);
  text += "\n      log_environment: " + describeLogEnvironment(app.log_environment);
  return text;
}
