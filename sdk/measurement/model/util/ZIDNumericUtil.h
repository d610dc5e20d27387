// Numeric helpers: decimal-number text and a secure random 64-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/Decimal.h"

class ZIDNumericUtil {
 public:
  ZIDNumericUtil() = delete;
  // 8 bytes of the kernel's random source; 0 (logged) when it fails.
  static int64_t randomInt64();
};

// Optional sign, then digits with an optional trailing point, or a point followed by digits.
bool ZIDIsDecimalNumberString(std::string_view string);
// The exact number, or nullopt (logged) when the text is not a decimal or would lose precision.
std::optional<Decimal> ZIDDecimalNumberFromString(std::string_view string);
