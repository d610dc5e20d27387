// The periods for which a heartbeat counts, with their lengths and their JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"

enum class TimePeriod : int64_t {
  daily = 1,
};

namespace TimePeriodUtil {

inline constexpr std::array<TimePeriod, 1> allCases = {TimePeriod::daily};

inline constexpr int64_t rawValue(TimePeriod period) { return static_cast<int64_t>(period); }

// Length of the period in seconds.
inline constexpr double timeInterval(TimePeriod period) {
  switch (period) {
    case TimePeriod::daily: return 86400;
  }
  return 86400;
}

// Encoded as its raw value, a JSON number.
inline Value encoded(TimePeriod period) { return Value(static_cast<long long>(rawValue(period))); }

// nullopt for anything but the number of a known case.
inline std::optional<TimePeriod> decoded(const Value& value) {
  if (!value.isInteger()) return std::nullopt;
  if (value.integerValue() == rawValue(TimePeriod::daily)) return TimePeriod::daily;
  return std::nullopt;
}

}  // namespace TimePeriodUtil
