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

pb_bytes_array_t* encodeBytes(const uint8_t* bytes, size_t length) {
  auto* buffer = static_cast<pb_bytes_array_t*>(std::malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(length)));
  if (!buffer) return nullptr;
  buffer->size = static_cast<pb_size_t>(length);
  if (length) std::memcpy(buffer->bytes, bytes, length);
  return buffer;
}

// The leading decimal integer of the text (sign allowed, blanks skipped); 0 without digits.
int32_t leadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

ztr_IosClientInfo iosClientInfo() {
  ztr_IosClientInfo info{};
  std::string version = UIDevice::currentDevice()->systemVersion();
  info.os_major_version = ZTREncodeString(version.substr(0, version.find('.')));
  info.os_full_version = ZTREncodeString(version);
  auto bundle = Bundle::mainBundle();
  if (bundle) {
    Value build = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    if (build.isString()) info.application_build = ZTREncodeString(build.asString());
  }
  std::string country = Locale::currentLocale().countryCode();
  if (!country.empty()) info.country = ZTREncodeString(country);
  info.model = ZTREncodeString(ZTRHardwareModel());
  std::vector<std::string> localizations = bundle ? bundle->preferredLocalizations() : std::vector<std::string>{};
  info.language_code = ZTREncodeString(localizations.empty() ? std::string("en") : localizations.front());
  info.application_bundle_id =
      ZTREncodeString(bundle ? std::optional<std::string>(bundle->bundleIdentifier()) : std::nullopt);
  return info;
}

bool encodePayload(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* bytes = static_cast<const Data*>(*arg);
  if (bytes == nullptr) return true;
  return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, bytes->data(), bytes->size());
}

void fillLogEvent(ztr_LogEvent& logEvent, const ZTREvent& event) {
  logEvent = ztr_LogEvent{};
  if (const auto& clock = event.clockSnapshot()) {
    logEvent.has_event_time_ms = true;
    logEvent.event_time_ms = clock->timeMillis();
    logEvent.has_timezone_offset_seconds = true;
    logEvent.timezone_offset_seconds = clock->timezoneOffsetSeconds();
    logEvent.has_event_uptime_ms = true;
    logEvent.event_uptime_ms = clock->uptimeMilliseconds();
  }
  // Written even when empty, as before.
  const std::optional<Data>& bytes = event.serializedDataObjectBytes();
  logEvent.payload.funcs.encode = encodePayload;
  logEvent.payload.arg = new Data(bytes ? *bytes : Data());
  if (event.customBytes()) {
    if (auto code = eventCode(event)) {
      logEvent.has_event_code = true;
      logEvent.event_code = static_cast<int32_t>(*code);
    }
    if (auto info = networkConnectionInfoData(event)) {
      // The stored bytes are the structure's in-memory image (presence flag, value, presence
      // flag, value, 4 bytes each); at most those 16 bytes are taken, read field by field.
      uint8_t raw[16] = {};
      std::memcpy(raw, info->data(), std::min(info->size(), sizeof raw));
      auto& network = logEvent.network_connection_info;
      network.has_network_type = raw[0] != 0;
      std::memcpy(&network.network_type, raw + 4, 4);
      network.has_mobile_subtype = raw[8] != 0;
      std::memcpy(&network.mobile_subtype, raw + 12, 4);
      logEvent.has_network_connection_info = true;
    }
  }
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

pb_bytes_array_t* ZTREncodeString(const std::optional<std::string>& text) {
  if (!text) return encodeBytes(nullptr, 0);
  return encodeBytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
}

pb_bytes_array_t* ZTREncodeData(const std::optional<Data>& data) {
  if (!data) return encodeBytes(nullptr, 0);
  return encodeBytes(data->data(), data->size());
}

Data ZTREncodeBatchedLogRequest(const ztr_BatchedLogRequest* request) {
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

ztr_LogResponse ZTRDecodeLogResponse(const Data& body, Error* error) {
  ztr_LogResponse response{};
  pb_istream_t input = pb_istream_from_buffer(body.data(), body.size());
  if (!pb_decode(&input, &ztr_LogResponse_msg, &response)) {
    std::string text = PB_GET_ERROR(&input);
    setError(error, Error(kURLErrorDomain, -1, Value::Dictionary{{"nanopb error:", Value(text)}}));
    pb_release(&ztr_LogResponse_msg, &response);
    response = ztr_LogResponse{};
  }
  return response;
}

Data ZTRConstructRequestProtoWithEvents(const ZTREventList& events) {
  std::map<std::string, std::vector<std::shared_ptr<ZTREvent>>> byMappingID;
  for (const auto& event : events) {
    if (event) byMappingID[event->mappingID()].push_back(event);
  }
  ztr_BatchedLogRequest batched{};
  if (!byMappingID.empty()) {
    batched.log_request = static_cast<ztr_LogRequest*>(std::calloc(byMappingID.size(), sizeof(ztr_LogRequest)));
  }
  if (batched.log_request) {
    batched.log_request_count = static_cast<pb_size_t>(byMappingID.size());
    size_t index = 0;
    for (const auto& [mappingID, group] : byMappingID) {
      ztr_LogRequest& request = batched.log_request[index++];
      request.has_client_info = true;
      request.client_info.has_client_type = true;
      request.client_info.client_type = 15;
      request.client_info.has_ios_client_info = true;
      request.client_info.ios_client_info = iosClientInfo();
      request.has_log_source = true;
      request.log_source = leadingInteger(mappingID);
      request.log_event = static_cast<ztr_LogEvent*>(std::calloc(group.size(), sizeof(ztr_LogEvent)));
      if (request.log_event) {
        request.log_event_count = static_cast<pb_size_t>(group.size());
        for (size_t i = 0; i < group.size(); ++i) fillLogEvent(request.log_event[i], *group[i]);
      }
      auto clock = ZTRClock::snapshot();
      request.has_request_time_ms = true;
      request.request_time_ms = clock->timeMillis();
      request.has_request_uptime_ms = true;
      request.request_uptime_ms = clock->uptimeMilliseconds();
    }
  }
  Data bytes = ZTREncodeBatchedLogRequest(&batched);
  // The runtime releases pointer fields only; the payloads behind the callbacks are ours.
  for (pb_size_t r = 0; r < batched.log_request_count; ++r) {
    for (pb_size_t e = 0; e < batched.log_request[r].log_event_count; ++e) {
      delete static_cast<Data*>(batched.log_request[r].log_event[e].payload.arg);
    }
  }
  pb_release(&ztr_BatchedLogRequest_msg, &batched);
  return bytes;
}

std::optional<int64_t> ZTRNextRequestWaitMillisFromResponse(const Data& body, Error* error) {
  ztr_LogResponse response = ZTRDecodeLogResponse(body, error);
  std::optional<int64_t> wait;
  if (response.has_next_request_wait_millis) wait = response.next_request_wait_millis;
  pb_release(&ztr_LogResponse_msg, &response);
  return wait;
}
