// Heartbeats grouped by user agent, and their request-header form: JSON with "yyyy-MM-dd" dates,
// gzip-compressed, then base64 made safe for URLs and headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "sdk/core/heartbeat/HTTPHeaderRepresentable.h"

class DateFormatter;
class Error;

class HeartbeatsPayload : public HTTPHeaderRepresentable {
 public:
  static constexpr int64_t kVersion = 2;

  struct UserAgentPayload {
    std::string agent;
    std::vector<Date> dates;
    bool operator==(const UserAgentPayload&) const = default;
  };

  explicit HeartbeatsPayload(std::vector<UserAgentPayload> userAgentPayloads = {}, int64_t version = kVersion)
      : userAgentPayloads(std::move(userAgentPayloads)), version(version) {}

  std::vector<UserAgentPayload> userAgentPayloads;
  int64_t version = kVersion;

  // No entries, version 2.
  static const HeartbeatsPayload& empty();
  bool isEmpty() const { return userAgentPayloads.empty(); }

  // Never empty text: the empty payload too encodes an object. A payload that cannot be encoded
  // falls back to the empty payload's value, a compression failure to the plain JSON.
  std::string headerValue() const override;

  // {"heartbeats": [{"agent", "dates"}...], "version"} with dates as "yyyy-MM-dd" in UTC.
  Value encoded() const;
  static std::optional<HeartbeatsPayload> decoded(const Value& value);
  // The JSON bytes as the header carries them before compression; nullopt when not encodable.
  std::optional<Data> jsonData() const;

  // The header steps after encoding, with the compressor given (tests replace it).
  using Compressor = std::function<std::optional<Data>(const Data&)>;
  static std::string headerValueForJSONData(const Data& json, const Compressor& compress);

  bool operator==(const HeartbeatsPayload& other) const {
    return userAgentPayloads == other.userAgentPayloads && version == other.version;
  }
};

// The shared "yyyy-MM-dd" formatter of payload dates (POSIX locale, GMT), made on first use.
const DateFormatter& payloadDateFormatter();
// A payload date's text, "yyyy-MM-dd" in UTC: the formatter's text, for any date.
std::string payloadDayText(Date date);

// Standard base64 without line breaks, then "/" to "_", "+" to "-", and no "=".
std::string base64URLSafeEncoded(const Data& data);
// The reverse; nullopt when the text is not base64.
std::optional<Data> base64URLSafeDecoded(std::string_view text);
// The bytes of a gzip member; nullopt (with *error) when they do not inflate.
std::optional<Data> gunzipped(const Data& data, Error* error = nullptr);
