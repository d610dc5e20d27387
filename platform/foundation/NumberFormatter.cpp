// Number formatting over ICU's decimal formats, built from the formatter's settings (the last one
// built on each thread kept for the same settings); whole numbers in the decimal style of most
// locales from the table of their styles.
#include "platform/foundation/NumberFormatter.h"

#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/ICUText.h"
#include "platform/foundation/LocaleStyles.h"
#include "platform/foundation/Text.h"

namespace {

// Turns numbers into localized text and back by carrying a formatter's settings over to an ICU
// DecimalFormat. The four public conversions get their format from formatFor, which calls build
// when the settings differ from the last ones on the thread, and parsing uses the same format as
// writing. Fraction digits and grouping stay unset until a setter gives them a value, and until
// then their getters answer with the style's row from defaultsFor. Choosing a style unsets them
// again, so the style must be set before them.
struct StyleDefaults {
  int minimumFraction;
  int maximumFraction;
  bool grouping;
};

// With the decimal row, 1234.5678 comes out in en_US as "1,234.568"; with the last row, also the
// one for style None, it comes out as "1235".
StyleDefaults defaultsFor(NumberFormatterStyle style) {
  switch (style) {
    case NumberFormatterStyle::Decimal: return {0, 3, true};
    case NumberFormatterStyle::Currency: return {2, 2, true};
    case NumberFormatterStyle::Percent: return {0, 0, true};
    case NumberFormatterStyle::Scientific: return {0, 6, false};
    default: return {0, 0, false};
  }
}

}  // namespace

// Clears the three settings instead of storing the new style's numbers. Separators, currency code,
// rounding and integer digits survive the change.
void NumberFormatter::setNumberStyle(NumberFormatterStyle style) {
  style_ = style;
  minimumFractionDigits_.reset();
  maximumFractionDigits_.reset();
  grouping_.reset();
}

int NumberFormatter::minimumFractionDigits() const {
  return minimumFractionDigits_.value_or(defaultsFor(style_).minimumFraction);
}

// Keeps minimum <= maximum by moving the other bound, whether that bound was set or comes from the
// style: in Decimal style a minimum of 5 lifts the maximum from 3 to 5.
void NumberFormatter::setMinimumFractionDigits(int digits) {
  minimumFractionDigits_ = digits < 0 ? 0 : digits;
  if (maximumFractionDigits() < *minimumFractionDigits_) maximumFractionDigits_ = *minimumFractionDigits_;
}

int NumberFormatter::maximumFractionDigits() const {
  return maximumFractionDigits_.value_or(defaultsFor(style_).maximumFraction);
}

// The mirror case: in Currency style a maximum of 0 pulls the minimum from 2 to 0. The lowered
// minimum is stored, so raising the maximum to 4 later leaves it at 0.
void NumberFormatter::setMaximumFractionDigits(int digits) {
  maximumFractionDigits_ = digits < 0 ? 0 : digits;
  if (minimumFractionDigits() > *maximumFractionDigits_) minimumFractionDigits_ = *maximumFractionDigits_;
}

bool NumberFormatter::usesGroupingSeparator() const { return grouping_.value_or(defaultsFor(style_).grouping); }

namespace {

// Null when ICU cannot make a format for the locale or makes one that is not a DecimalFormat;
// callers turn that into an empty string or nullopt.
std::unique_ptr<icu::DecimalFormat> build(const NumberFormatter& f) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::createFromName(f.locale().localeIdentifier().c_str());
  // Style None also starts from the decimal format; its zero fraction digits and lack of grouping,
  // applied below, reduce it to plain digits.
  UNumberFormatStyle style = UNUM_DECIMAL;
  switch (f.numberStyle()) {
    case NumberFormatterStyle::Currency: style = UNUM_CURRENCY; break;
    case NumberFormatterStyle::Percent: style = UNUM_PERCENT; break;
    case NumberFormatterStyle::Scientific: style = UNUM_SCIENTIFIC; break;
    default: break;
  }
  std::unique_ptr<icu::NumberFormat> base(icu::NumberFormat::createInstance(locale, style, status));
  if (U_FAILURE(status) || !base) return nullptr;
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(base.get());
  if (!decimal) return nullptr;
  // Ownership moves only after the cast has succeeded, so on the early return above base still
  // frees the object.
  std::unique_ptr<icu::DecimalFormat> format(static_cast<icu::DecimalFormat*>(base.release()));
  if (f.numberStyle() == NumberFormatterStyle::Currency && !f.currencyCode().empty()) {
    icu::UnicodeString code = Text::toICU(f.currencyCode());
    format->setCurrency(code.getTerminatedBuffer(), status);
    // A currency code that ICU refuses does not fail the build; the remaining settings are still
    // applied.
    status = U_ZERO_ERROR;
  }
  // A scientific format keeps the fraction digits of the locale's own pattern, so the formatter's
  // values for them have no effect on it.
  if (f.numberStyle() != NumberFormatterStyle::Scientific) {
    format->setMinimumFractionDigits(f.minimumFractionDigits());
    format->setMaximumFractionDigits(f.maximumFractionDigits());
  }
  format->setMinimumIntegerDigits(f.minimumIntegerDigits());
  format->setGroupingUsed(f.usesGroupingSeparator());
  // Half even sends ties to the even neighbour: with no fraction digits 2.5 gives 2 and 3.5 gives
  // 4. For -1.5, Ceiling and Down give -1, Floor and Up give -2.
  icu::DecimalFormat::ERoundingMode mode = icu::DecimalFormat::kRoundHalfEven;
  switch (f.roundingMode()) {
    case NumberFormatterRoundingMode::Ceiling: mode = icu::DecimalFormat::kRoundCeiling; break;
    case NumberFormatterRoundingMode::Floor: mode = icu::DecimalFormat::kRoundFloor; break;
    case NumberFormatterRoundingMode::Down: mode = icu::DecimalFormat::kRoundDown; break;
    case NumberFormatterRoundingMode::Up: mode = icu::DecimalFormat::kRoundUp; break;
    case NumberFormatterRoundingMode::HalfDown: mode = icu::DecimalFormat::kRoundHalfDown; break;
    case NumberFormatterRoundingMode::HalfUp: mode = icu::DecimalFormat::kRoundHalfUp; break;
    default: break;
  }
  format->setRoundingMode(mode);
  if (!f.decimalSeparator().empty() || !f.groupingSeparator().empty()) {
    // The format hands out its symbols read-only, so a copy is changed and set back; symbols
    // without an override keep the locale's text.
    icu::DecimalFormatSymbols symbols(*format->getDecimalFormatSymbols());
    if (!f.decimalSeparator().empty()) {
      symbols.setSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, Text::toICU(f.decimalSeparator()));
      // Currency patterns take their separators from the monetary symbols, so an override has to
      // be written to both kinds.
      symbols.setSymbol(icu::DecimalFormatSymbols::kMonetarySeparatorSymbol, Text::toICU(f.decimalSeparator()));
    }
    if (!f.groupingSeparator().empty()) {
      symbols.setSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, Text::toICU(f.groupingSeparator()));
      symbols.setSymbol(icu::DecimalFormatSymbols::kMonetaryGroupingSeparatorSymbol,
                        Text::toICU(f.groupingSeparator()));
    }
    format->setDecimalFormatSymbols(symbols);
  }
  return format;
}

// What a format is built from: every setting build() reads.
struct FormatSettings {
  std::string locale;
  NumberFormatterStyle style;
  std::string currencyCode;
  int minimumFractionDigits;
  int maximumFractionDigits;
  int minimumIntegerDigits;
  bool grouping;
  NumberFormatterRoundingMode roundingMode;
  std::string decimalSeparator;
  std::string groupingSeparator;
  // Equality decides whether a kept format is reused: a setting that build() reads but this struct
  // lacks would let a stale format through.
  bool operator==(const FormatSettings&) const = default;
};

// Filled by position, so the order must match the members. It holds the effective values: a
// maximum of 3 set by hand in Decimal style equals the default and shares its format.
FormatSettings settingsOf(const NumberFormatter& f) {
  return {f.locale().localeIdentifier(), f.numberStyle(),          f.currencyCode(),          f.minimumFractionDigits(),
          f.maximumFractionDigits(),     f.minimumIntegerDigits(), f.usesGroupingSeparator(), f.roundingMode(),
          f.decimalSeparator(),          f.groupingSeparator()};
}

// The format of the formatter's settings, kept for the next formatter of the same settings on this
// thread (list cells each make their own to show a count): a build costs some 60,000 instructions
// once ICU's data for the locale is loaded. Used by one call at a time, as the thread makes them.
const icu::DecimalFormat* formatFor(const NumberFormatter& f) {
  struct Kept {
    std::optional<FormatSettings> settings;
    std::unique_ptr<icu::DecimalFormat> format;
  };
  // One slot per thread needs no lock, but formatters with different settings used in turn rebuild
  // each time. The returned pointer lasts until a call on this thread with other settings.
  thread_local Kept kept;
  FormatSettings settings = settingsOf(f);
  // A failed build leaves a null format, which is never reused: the next call tries again.
  if (!kept.format || kept.settings != settings) {
    kept.format = build(f);
    kept.settings = std::move(settings);
  }
  return kept.format.get();
}

std::optional<icu::Formattable> parse(const NumberFormatter& f, std::string_view text) {
  const icu::DecimalFormat* format = formatFor(f);
  if (!format || text.empty()) return std::nullopt;
  icu::UnicodeString input = Text::toICU(text);
  icu::Formattable result;
  icu::ParsePosition position(0);
  format->parse(input, result, position);
  // ICU stops at the first character it cannot use, so the end position is compared too: "12abc"
  // stops at 2 of 5 and is refused.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return result;
}

}  // namespace

std::string NumberFormatter::stringFromNumber(const Value& number) const {
  if (!number.isNumber()) return {};
  // A count in the decimal style of a locale whose style is numbers alone is written from the
  // table made from ICU's formatters: a list's counts need nothing of ICU.
  if (style_ == NumberFormatterStyle::Decimal && minimumIntegerDigits_ == 1 && minimumFractionDigits() == 0 &&
      groupingSeparator_.empty() && (number.isUnsigned() || (number.isInteger() && number.integerValue() >= 0)))
    if (auto style = DecimalStyle::forLocale(locale_.localeIdentifier()))
      return style->format(number.isUnsigned() ? number.unsignedValue() : static_cast<uint64_t>(number.integerValue()),
                           usesGroupingSeparator());
  // Reached by fractions, negative numbers, other styles, overridden grouping separators and
  // locales the table lacks.
  const icu::DecimalFormat* format = formatFor(*this);
  if (!format) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::Formattable value;
  // Unsigned values go over as decimal text because the upper half of their range does not fit
  // int64_t: 18446744073709551615 would turn into -1.
  if (number.isUnsigned()) value = icu::Formattable(icu::StringPiece(number.stringValue()), status);
  else if (number.isReal()) value = icu::Formattable(number.doubleValue());
  else value = icu::Formattable(static_cast<int64_t>(number.integerValue()));
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  format->format(value, out, status);
  return U_FAILURE(status) ? std::string() : Text::fromICU(out);
}

std::string NumberFormatter::stringFromDecimal(const Decimal& number) const {
  const icu::DecimalFormat* format = formatFor(*this);
  if (!format) return {};
  UErrorCode status = U_ZERO_ERROR;
  // Passing the text keeps digits that a double would round away; NaN has no digits to pass and
  // goes over as a double.
  icu::Formattable value = number.isNaN() ? icu::Formattable(std::nan(""))
                                          : icu::Formattable(icu::StringPiece(number.stringValue()), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  format->format(value, out, status);
  return U_FAILURE(status) ? std::string() : Text::fromICU(out);
}

std::optional<Value> NumberFormatter::numberFromString(std::string_view text) const {
  auto result = parse(*this, text);
  if (!result) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  if (result->getType() == icu::Formattable::kLong || result->getType() == icu::Formattable::kInt64)
    return Value(static_cast<int64_t>(result->getInt64(status)));
  double d = result->getDouble(status);
  if (U_FAILURE(status)) return std::nullopt;
  // In percent style "200%" parses to 2 and becomes an integer, "50%" stays the real 0.5. The
  // bound lies just under the int64_t limit of about 9.223e18, beyond which the cast would be
  // undefined.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return Value(static_cast<int64_t>(d));
  return Value(d);
}

std::optional<Decimal> NumberFormatter::decimalFromString(std::string_view text) const {
  auto result = parse(*this, text);
  if (!result) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Reads the parsed digits as text, so "0.1" does not pass through a double. The piece points
  // into result, which must outlive its use.
  icu::StringPiece digits = result->getDecimalNumber(status);
  if (U_FAILURE(status)) return std::nullopt;
  Decimal d = Decimal::decimalNumberWithString(std::string_view(digits.data(), static_cast<size_t>(digits.size())));
  if (d.isNaN()) return std::nullopt;
  return d;
}
