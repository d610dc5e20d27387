// Exact decimal numbers (the platform's NSDecimalNumber): up to 38 significant digits times a
// power of ten from -128 to 127, with a not-a-number value, exact arithmetic and rounding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/ComparisonResult.h"

enum class RoundingMode {
  Plain,    // halves away from zero
  Down,     // toward negative infinity
  Up,       // toward positive infinity
  Bankers,  // halves to the even digit
};

class Decimal {
 public:
  static constexpr int kMaximumDigits = 38;
  static constexpr int kMinimumExponent = -128;
  static constexpr int kMaximumExponent = 127;

  Decimal() = default;  // zero
  static Decimal zero() { return Decimal(); }
  static Decimal one() { return decimalNumberWithMantissa(1, 0, false); }
  static Decimal notANumber();
  static Decimal decimalNumberWithMantissa(uint64_t mantissa, int exponent, bool isNegative);
  static Decimal fromInteger(int64_t value);
  static Decimal fromUnsigned(uint64_t value);
  // The shortest decimal text that reads back as the double (0.1 gives exactly 0.1).
  static Decimal fromDouble(double value);
  // Leading white space, a sign, digits with the locale's decimal separator ("." when the
  // locale is empty or unknown), an optional exponent; stops at the first other character.
  // Not-a-number when no digit is found. Digits past the 38th are dropped.
  static Decimal decimalNumberWithString(std::string_view text, std::string_view locale = {});

  bool isNaN() const { return nan_; }
  bool isZero() const { return !nan_ && digits_.empty(); }
  bool isNegative() const { return negative_; }
  // "1.5", "-0.001", "1000", "NaN"; always "." as the separator, no exponent.
  std::string stringValue() const;
  double doubleValue() const;
  int64_t longLongValue() const;  // truncated toward zero, saturated

  // Results are rounded (plain) to 38 digits; overflow of the exponent gives not-a-number,
  // underflow gives zero, as does dividing by zero give not-a-number. NaN spreads.
  Decimal decimalNumberByAdding(const Decimal& other) const;
  Decimal decimalNumberBySubtracting(const Decimal& other) const;
  Decimal decimalNumberByMultiplyingBy(const Decimal& other) const;
  Decimal decimalNumberByDividingBy(const Decimal& other) const;
  Decimal decimalNumberByMultiplyingByPowerOf10(int power) const;
  // At most scale digits after the decimal point (a negative scale rounds to tens, hundreds…).
  Decimal decimalNumberByRoundingToScale(int scale, RoundingMode mode = RoundingMode::Plain) const;

  // Not-a-number orders before every number and equals itself.
  ComparisonResult compare(const Decimal& other) const;
  bool operator==(const Decimal& other) const { return compare(other) == OrderedSame; }
  bool operator<(const Decimal& other) const { return compare(other) == OrderedAscending; }
  bool operator<=(const Decimal& other) const { return compare(other) != OrderedDescending; }
  bool operator>(const Decimal& other) const { return compare(other) == OrderedDescending; }
  bool operator>=(const Decimal& other) const { return compare(other) != OrderedAscending; }

  // The significant digits without trailing zeros ("" for zero) and their power of ten.
  const std::string& digits() const { return digits_; }
  int exponent() const { return exponent_; }

 private:
  static Decimal make(std::string digits, long long exponent, bool negative);
  std::string digits_;  // no leading or trailing zeros
  int exponent_ = 0;
  bool negative_ = false;
  bool nan_ = false;
};
