// The upload request: events grouped by mapping ID into LogRequests with the device's client
// information, encoded once into an exactly sized buffer; and the decoding of the answer.
#include "sdk/transport/ZTRLogRequest.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pb_decode.h>
#include <pb_encode.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/uikit/UIDevice.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREvent+ZTRNetSupport.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRNanoPBHelpers.h"
#include "sdk/transport/ZTRPlatform.h"
#include "sdk/transport/ZTRProductData.h"

namespace {

// Copies the bytes into a heap array that the message owns until pb_release frees it. A null
// result means failure, with the reason in error; an empty input still gives an allocated array of
// size 0.
pb_bytes_array_t* encodeBytes(const uint8_t* bytes, size_t length, Error* error) {
  // Checked before the cast to pb_size_t below, which would wrap: with a 16-bit size, 65536 would
  // be stored as 0.
  if (length > PB_SIZE_MAX) {
    setError(error,
             Error(kZTREncodingErrorDomain, kZTREncodingErrorTooLong,
                   Value::Dictionary{{kLocalizedDescriptionKey,
                                      Value("A text of " + std::to_string(length) + " bytes is longer than the " +
                                            std::to_string(PB_SIZE_MAX) + " bytes its field holds")}}));
    return nullptr;
  }
  auto* buffer = static_cast<pb_bytes_array_t*>(std::malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(length)));
  if (!buffer) {
    setError(error, Error(kZTREncodingErrorDomain, kZTREncodingErrorOutOfMemory));
    return nullptr;
  }
  buffer->size = static_cast<pb_size_t>(length);
  // bytes may be null when length is 0, and memcpy must not be given a null pointer even for no
  // bytes.
  if (length) std::memcpy(buffer->bytes, bytes, length);
  return buffer;
}

// The leading decimal integer of the text (sign allowed, blanks skipped); 0 without digits.
int32_t leadingInteger(const std::string& text) {
  // For example " -12ab" gives -12, "1018" gives 1018 and "abc" gives 0: reading stops at the
  // first character that is no digit.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // "2147483648" is held at INT32_MAX, while "-2147483648" comes out exact as INT32_MIN.
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// A device fact too long for its field is left out, with an error in the log, rather than cut.
pb_bytes_array_t* deviceFact(const char* name, const std::optional<std::string>& text) {
  Error error;
  pb_bytes_array_t* bytes = ZTREncodeString(text, &error);
  if (!bytes) {
    ZTRLogMessage(kZTRMCEncodingError, ZTRLoggingLevelErrors, "The device's %s is left out of the request: %s", name,
                  error.description().c_str());
  }
  return bytes;
}

// Each call allocates its own arrays. The result belongs to one LogRequest and must not be copied
// into a second, or pb_release would free the same arrays twice.
ztr_IosClientInfo iosClientInfo() {
  ztr_IosClientInfo info{};
  std::string version = UIDevice::currentDevice()->systemVersion();
  // "17.4.1" gives "17"; a version without a dot is taken whole, because find then returns npos.
  info.os_major_version = deviceFact("system version", version.substr(0, version.find('.')));
  info.os_full_version = deviceFact("system version", version);
  auto bundle = Bundle::mainBundle();
  if (bundle) {
    Value build = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    // A build that is missing or not a string leaves the pointer null.
    if (build.isString()) info.application_build = deviceFact("application build", build.asString());
  }
  std::string country = Locale::currentLocale().countryCode();
  if (!country.empty()) info.country = deviceFact("country", country);
  info.model = deviceFact("model", ZTRHardwareModel());
  std::vector<std::string> localizations = bundle ? bundle->preferredLocalizations() : std::vector<std::string>{};
  info.language_code = deviceFact("language", localizations.empty() ? std::string("en") : localizations.front());
  // Without a main bundle the absent text becomes an empty array rather than a null pointer.
  info.application_bundle_id =
      deviceFact("bundle identifier", bundle ? std::optional<std::string>(bundle->bundleIdentifier()) : std::nullopt);
  return info;
}

// An event's payload is written straight from the event, whatever its length.
bool encodePayload(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  // arg is the pointer fillLogEvent stored. nanopb runs this callback more than once for a
  // request, when sizing and when writing, so it must give the same bytes each time and change
  // nothing.
  const auto* bytes = static_cast<const Data*>(*arg);
  if (bytes == nullptr) return true;
  return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, bytes->data(), bytes->size());
}

// The filled logEvent points into the event, so the event must stay alive and unchanged until the
// request is encoded.
void fillLogEvent(ztr_LogEvent& logEvent, const ZTREvent& event) {
  logEvent = ztr_LogEvent{};
  // Without a snapshot the has_ flags stay false, and nanopb leaves the three times out.
  if (const auto& clock = event.clockSnapshot()) {
    logEvent.has_event_time_ms = true;
    logEvent.event_time_ms = clock->timeMillis();
    logEvent.has_timezone_offset_seconds = true;
    logEvent.timezone_offset_seconds = clock->timezoneOffsetSeconds();
    logEvent.has_event_uptime_ms = true;
    logEvent.event_uptime_ms = clock->uptimeMilliseconds();
  }
  // Written even when empty, as before. The bytes stay the event's: nothing to release.
  static const Data kNoBytes;
  const std::optional<Data>& bytes = event.serializedDataObjectBytes();
  logEvent.payload.funcs.encode = encodePayload;
  // The cast only fits the pointer into nanopb's void* argument; encodePayload reads it back as
  // const. kNoBytes is static because the pointer is used after this function has returned.
  logEvent.payload.arg = const_cast<Data*>(bytes ? &*bytes : &kNoBytes);
  if (event.customBytes()) {
    if (auto code = eventCode(event)) {
      logEvent.has_event_code = true;
      logEvent.event_code = static_cast<int32_t>(*code);
    }
    if (auto info = networkConnectionInfoData(event)) {
      // The stored bytes are the structure's in-memory image (presence flag, value, presence
      // flag, value, 4 bytes each); at most those 16 bytes are taken, read field by field.
      uint8_t raw[16] = {};
      // raw starts as zeros, so a short value reads as absent for what it lacks: 8 stored bytes
      // give a network type and no mobile subtype.
      std::memcpy(raw, info->data(), std::min(info->size(), sizeof raw));
      auto& network = logEvent.network_connection_info;
      network.has_network_type = raw[0] != 0;
      std::memcpy(&network.network_type, raw + 4, 4);
      network.has_mobile_subtype = raw[8] != 0;
      std::memcpy(&network.mobile_subtype, raw + 12, 4);
      logEvent.has_network_connection_info = true;
    }
  }
  // nanopb skips a submessage whose has_ flag is false together with all it contains, so the flag
  // is needed at every level for the product ID to be written.
  if (const auto& product = event.productData()) {
    logEvent.has_product_context = true;
    logEvent.product_context.has_privacy_context = true;
    logEvent.product_context.privacy_context.has_request_context = true;
    logEvent.product_context.privacy_context.request_context.has_product_id = true;
    logEvent.product_context.privacy_context.request_context.product_id = product->productID();
    logEvent.product_context.has_product_id_origin = true;
    logEvent.product_context.product_id_origin = 5;
  }
}

}  // namespace

// An absent text gives the same empty array as an empty one. The caller owns the result, normally
// by placing it in a message that pb_release later frees.
pb_bytes_array_t* ZTREncodeString(const std::optional<std::string>& text, Error* error) {
  if (!text) return encodeBytes(nullptr, 0, error);
  return encodeBytes(reinterpret_cast<const uint8_t*>(text->data()), text->size(), error);
}

pb_bytes_array_t* ZTREncodeData(const std::optional<Data>& data, Error* error) {
  if (!data) return encodeBytes(nullptr, 0, error);
  return encodeBytes(data->data(), data->size(), error);
}

Data ZTREncodeBatchedLogRequest(const ztr_BatchedLogRequest* request) {
  // The first pass has no buffer and only counts bytes; the second writes into a buffer of just
  // that size. The message and the events it points to must not change between the two.
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  if (!pb_encode(&sizing, &ztr_BatchedLogRequest_msg, request)) {
    ZTRLogMessage(kZTRMCEncodingError, ZTRLoggingLevelErrors, "Error in nanopb encoding for size: %s",
                  PB_GET_ERROR(&sizing));
  }
  Data bytes(sizing.bytes_written);
  pb_ostream_t output = pb_ostream_from_buffer(bytes.data(), bytes.size());
  if (!pb_encode(&output, &ztr_BatchedLogRequest_msg, request)) {
    ZTRLogMessage(kZTRMCEncodingError, ZTRLoggingLevelErrors, "Error in nanopb encoding for bytes: %s",
                  PB_GET_ERROR(&output));
  }
  return bytes;
}

// The caller releases the response with pb_release when done with it, and may do so after a
// failure too, as it is then all zeros.
ztr_LogResponse ZTRDecodeLogResponse(const Data& body, Error* error) {
  ztr_LogResponse response{};
  pb_istream_t input = pb_istream_from_buffer(body.data(), body.size());
  if (!pb_decode(&input, &ztr_LogResponse_msg, &response)) {
    std::string text = PB_GET_ERROR(&input);
    setError(error, Error(kURLErrorDomain, -1, Value::Dictionary{{"nanopb error:", Value(text)}}));
    pb_release(&ztr_LogResponse_msg, &response);
    // Fields decoded before the failure are dropped, so a damaged answer cannot pass on a wait
    // time.
    response = ztr_LogResponse{};
  }
  return response;
}

Data ZTRConstructRequestProtoWithEvents(const ZTREventList& events) {
  // The map orders the LogRequests by mapping ID as text, and the events of one ID keep the order
  // they came in.
  std::map<std::string, std::vector<std::shared_ptr<ZTREvent>>> byMappingID;
  for (const auto& event : events) {
    if (event) byMappingID[event->mappingID()].push_back(event);
  }
  // A LogRequest counts its events in 16 bits: a larger group is split over several LogRequests of
  // the same log source, never cut.
  struct Part {
    // Points into byMappingID, which must therefore not change until the parts are used up.
    const std::string* mappingID;
    const std::shared_ptr<ZTREvent>* events;
    size_t count;
  };
  std::vector<Part> parts;
  for (const auto& [mappingID, group] : byMappingID) {
    // A group of twice the maximum plus one gives three parts: two full ones and one of a single
    // event.
    for (size_t start = 0; start < group.size(); start += kZTRMaximumEventsPerLogRequest)
      parts.push_back(
          {&mappingID, group.data() + start, std::min(group.size() - start, kZTRMaximumEventsPerLogRequest)});
  }
  // log_request_count is a pb_size_t, so a larger number of parts would wrap.
  if (parts.size() > PB_SIZE_MAX) {
    ZTRLogMessage(kZTRMCEncodingError, ZTRLoggingLevelErrors,
                  "Error in nanopb encoding for size: %zu LogRequests do not fit one request", parts.size());
    return Data();
  }
  ztr_BatchedLogRequest batched{};
  if (!parts.empty()) {
    // The zeroed memory matters: has_ flags start false and pointers null, so pb_release can go
    // over entries that were filled only in part.
    batched.log_request = static_cast<ztr_LogRequest*>(std::calloc(parts.size(), sizeof(ztr_LogRequest)));
  }
  if (batched.log_request) {
    batched.log_request_count = static_cast<pb_size_t>(parts.size());
    for (size_t index = 0; index < parts.size(); ++index) {
      const Part& part = parts[index];
      ztr_LogRequest& request = batched.log_request[index];
      request.has_client_info = true;
      request.client_info.has_client_type = true;
      request.client_info.client_type = 15;
      request.client_info.has_ios_client_info = true;
      // Built anew for each part, since pb_release frees the facts of each LogRequest separately.
      request.client_info.ios_client_info = iosClientInfo();
      request.has_log_source = true;
      // The log source is the number the mapping ID starts with; an ID without leading digits is
      // sent as 0.
      request.log_source = leadingInteger(*part.mappingID);
      request.log_event = static_cast<ztr_LogEvent*>(std::calloc(part.count, sizeof(ztr_LogEvent)));
      if (request.log_event) {
        // Set only once the array exists, so that nanopb never counts entries behind a null
        // pointer.
        request.log_event_count = static_cast<pb_size_t>(part.count);
        for (size_t i = 0; i < part.count; ++i) fillLogEvent(request.log_event[i], *part.events[i]);
      }
      auto clock = ZTRClock::snapshot();
      request.has_request_time_ms = true;
      request.request_time_ms = clock->timeMillis();
      request.has_request_uptime_ms = true;
      request.request_uptime_ms = clock->uptimeMilliseconds();
    }
  }
  Data bytes = ZTREncodeBatchedLogRequest(&batched);
  // Frees the LogRequests, their events and the device facts, and so must follow the encoding.
  // Payloads are callback fields, which pb_release leaves alone: their bytes remain with the
  // events.
  pb_release(&ztr_BatchedLogRequest_msg, &batched);
  return bytes;
}

// No value means either an answer without the field or one that failed to decode; only error tells
// them apart. A wait of 0 in the answer is returned as 0.
std::optional<int64_t> ZTRNextRequestWaitMillisFromResponse(const Data& body, Error* error) {
  ztr_LogResponse response = ZTRDecodeLogResponse(body, error);
  std::optional<int64_t> wait;
  if (response.has_next_request_wait_millis) wait = response.next_request_wait_millis;
  pb_release(&ztr_LogResponse_msg, &response);
  return wait;
}
