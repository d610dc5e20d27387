// Heartbeat payloads: JSON form, header value and the decoding steps of a header value.
#include "sdk/core/heartbeat/HeartbeatsPayload.h"

#include <algorithm>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"

const HeartbeatsPayload& HeartbeatsPayload::empty() {
  static const HeartbeatsPayload payload;
  return payload;
}

const DateFormatter& payloadDateFormatter() {
  static DispatchOnce once;
  static DateFormatter* formatter = nullptr;
  dispatchOnce(once, [] {
    auto* made = new DateFormatter();
    made->setDateFormat("yyyy-MM-dd");
    made->setLocale(Locale::localeWithLocaleIdentifier("en_US_POSIX"));
    made->setTimeZone(TimeZone::timeZoneForSecondsFromGMT(0));
    formatter = made;  // kept for the whole process, like the platform's shared formatter
  });
  return *formatter;
}

std::string payloadDayText(Date date) {
  // Where the formatter's calendar is the proleptic Gregorian one (from 1583 on, before it is the
  // Julian) and the year has four digits, the day comes from the calendar's arithmetic: making
  // the formatter cost a launch some 1.5 million instructions, a tenth of its own, for the one
  // heartbeat day of its first request.
  constexpr double kGregorianFrom = -12212553600.0, kPastLast = 253402300800.0;  // 1583-01-01, 10000-01-01
  const double seconds = date.timeIntervalSince1970();
  if (seconds >= kGregorianFrom && seconds < kPastLast) return UTCStamp(seconds, UTCStampStyle::ISO8601).substr(0, 10);
  return payloadDateFormatter().stringFromDate(date);
}

Value HeartbeatsPayload::encoded() const {
  Value::Array entries;
  entries.reserve(userAgentPayloads.size());
  for (const UserAgentPayload& entry : userAgentPayloads) {
    Value::Array dates;
    for (Date date : entry.dates) dates.push_back(Value(payloadDayText(date)));
    entries.push_back(Value::dictionary({{"agent", Value(entry.agent)}, {"dates", Value(std::move(dates))}}));
  }
  return Value::dictionary(
      {{"heartbeats", Value(std::move(entries))}, {"version", Value(static_cast<long long>(version))}});
}

std::optional<HeartbeatsPayload> HeartbeatsPayload::decoded(const Value& value) {
  if (!value.isDictionary()) return std::nullopt;
  const Value* entries = value.asDictionary().find("heartbeats");
  const Value* version = value.asDictionary().find("version");
  if (!entries || !version || !entries->isArray() || !version->isInteger() || version->isUnsigned())
    return std::nullopt;
  const DateFormatter& formatter = payloadDateFormatter();
  std::vector<UserAgentPayload> payloads;
  for (const Value& entry : entries->asArray()) {
    if (!entry.isDictionary()) return std::nullopt;
    const Value* agent = entry.asDictionary().find("agent");
    const Value* dates = entry.asDictionary().find("dates");
    if (!agent || !dates || !agent->isString() || !dates->isArray()) return std::nullopt;
    UserAgentPayload payload{agent->asString(), {}};
    for (const Value& text : dates->asArray()) {
      if (!text.isString()) return std::nullopt;
      auto date = formatter.dateFromString(text.asString());
      if (!date) return std::nullopt;
      payload.dates.push_back(*date);
    }
    payloads.push_back(std::move(payload));
  }
  return HeartbeatsPayload(std::move(payloads), version->integerValue());
}

std::optional<Data> HeartbeatsPayload::jsonData() const { return JSONSerialization::dataWithJSONObject(encoded()); }

std::string HeartbeatsPayload::headerValue() const {
  auto json = jsonData();
  if (!json) {
    // Only the empty payload is certain to encode; guard against recursing on it all the same.
    if (this == &empty()) return {};
    return empty().headerValue();
  }
  return headerValueForJSONData(*json, [](const Data& data) { return zut_dataByGzippingData(data); });
}

std::string HeartbeatsPayload::headerValueForJSONData(const Data& json, const Compressor& compress) {
  std::optional<Data> compressed = compress ? compress(json) : std::nullopt;
  return base64URLSafeEncoded(compressed ? *compressed : json);
}

std::string base64URLSafeEncoded(const Data& data) {
  // The URL-safe alphabet without padding is exactly standard base64 with "/" -> "_", "+" -> "-"
  // and the "=" removed.
  return DataUtil::base64Encode(data, DataUtil::Base64Options::UrlSafe, false);
}

std::optional<Data> base64URLSafeDecoded(std::string_view text) { return DataUtil::base64Decode(text); }

std::optional<Data> gunzipped(const Data& data, Error* error) { return zut_dataByInflatingGzippedData(data, error); }
