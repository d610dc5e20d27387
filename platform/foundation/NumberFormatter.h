// Numbers to localized text and back (the platform's NSNumberFormatter) over ICU: decimal,
// currency and percent styles, fraction digits, grouping and separator overrides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Value.h"

enum class NumberFormatterStyle { None = 0, Decimal = 1, Currency = 2, Percent = 3, Scientific = 4 };

enum class NumberFormatterRoundingMode { Ceiling, Floor, Down, Up, HalfEven, HalfDown, HalfUp };

class NumberFormatter {
 public:
  // Style none (whole numbers, no grouping) in the device locale.
  NumberFormatter() : locale_(Locale::currentLocale()) {}

  NumberFormatterStyle numberStyle() const { return style_; }
  // Also resets the fraction digits and grouping to the style's own, as the platform does.
  void setNumberStyle(NumberFormatterStyle style);
  const Locale& locale() const { return locale_; }
  void setLocale(const Locale& locale) { locale_ = locale; }

  int minimumFractionDigits() const;
  void setMinimumFractionDigits(int digits);
  int maximumFractionDigits() const;
  void setMaximumFractionDigits(int digits);
  int minimumIntegerDigits() const { return minimumIntegerDigits_; }
  void setMinimumIntegerDigits(int digits) { minimumIntegerDigits_ = digits < 0 ? 0 : digits; }
  bool usesGroupingSeparator() const;
  void setUsesGroupingSeparator(bool uses) { grouping_ = uses; }
  // Empty means the locale's own separator.
  const std::string& decimalSeparator() const { return decimalSeparator_; }
  void setDecimalSeparator(std::string separator) { decimalSeparator_ = std::move(separator); }
  const std::string& groupingSeparator() const { return groupingSeparator_; }
  void setGroupingSeparator(std::string separator) { groupingSeparator_ = std::move(separator); }
  // ISO 4217 code for the currency style; empty means the locale's currency.
  const std::string& currencyCode() const { return currencyCode_; }
  void setCurrencyCode(std::string code) { currencyCode_ = std::move(code); }
  NumberFormatterRoundingMode roundingMode() const { return roundingMode_; }
  void setRoundingMode(NumberFormatterRoundingMode mode) { roundingMode_ = mode; }

  // Text of a number value (booleans as 0/1, unsigned and decimals exactly); "" for values
  // that are not numbers.
  std::string stringFromNumber(const Value& number) const;
  std::string stringFromDecimal(const Decimal& number) const;

  // The whole text must be a number in this format. Whole results within 64 bits are
  // integers, others reals.
  std::optional<Value> numberFromString(std::string_view text) const;
  std::optional<Decimal> decimalFromString(std::string_view text) const;

 private:
  NumberFormatterStyle style_ = NumberFormatterStyle::None;
  Locale locale_;
  std::optional<int> minimumFractionDigits_;
  std::optional<int> maximumFractionDigits_;
  int minimumIntegerDigits_ = 1;
  std::optional<bool> grouping_;
  std::string decimalSeparator_;
  std::string groupingSeparator_;
  std::string currencyCode_;
  NumberFormatterRoundingMode roundingMode_ = NumberFormatterRoundingMode::HalfEven;
};
