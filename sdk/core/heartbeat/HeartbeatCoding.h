// JSON forms shared by the stored heartbeat values: dates as seconds since 2001, whole numbers.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

namespace HeartbeatCoding {

// The platform's distant past: 0001-01-01, stored as seconds from 2001-01-01 like every date here.
inline constexpr Date distantPast() { return Date::dateWithTimeIntervalSinceReferenceDate(-63114076800.0); }

inline Value encodeDate(Date date) { return Value(date.timeIntervalSinceReferenceDate()); }

// Any finite JSON number (booleans are not numbers here).
inline std::optional<Date> decodeDate(const Value& value) {
  if (!value.isInteger() && !value.isReal()) return std::nullopt;
  double seconds = value.doubleValue();
  if (!std::isfinite(seconds)) return std::nullopt;
  return Date::dateWithTimeIntervalSinceReferenceDate(seconds);
}

// A whole JSON number that fits a signed 64-bit integer.
inline std::optional<int64_t> decodeInteger(const Value& value) {
  if (value.isInteger() && !value.isUnsigned()) return value.integerValue();
  if (value.isReal()) {
    double d = value.doubleValue();
    if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

inline const Value* requiredKey(const Value& object, const char* key) {
  if (!object.isDictionary()) return nullptr;
  return object.asDictionary().find(key);
}

}  // namespace HeartbeatCoding
