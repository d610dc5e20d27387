// A locale's short date and short time style and its decimal style for whole numbers, written
// without ICU for the locales whose styles are numbers alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The table's rows (LocaleStyleTable.cpp): offsets into its text, which holds each string once,
// ended by a zero. Offsets rather than pointers, so that a start relocates none of it.
struct ShortDateStyleRow {
  uint16_t pattern, am, pm;
  uint32_t zeroDigit;  // the locale's digits are the ten code points from this one
};
struct DecimalStyleRow {
  uint16_t groupingSeparator, prefix, suffix;
  uint8_t primaryGrouping, secondaryGrouping, minimumGrouping;
  uint32_t zeroDigit;
};
// A locale's rows, kNoLocaleStyle where the table has none of that kind for it.
struct LocaleStyleEntry {
  uint16_t name, dateRow, decimalRow;
};
inline constexpr uint16_t kNoLocaleStyle = 0xFFFF;

// What a locale's short date and short time style together writes ("M/d/yy, h:mm a" in en_US), for
// the locales whose default calendar is the Gregorian one and whose style has only numeric fields
// and the AM/PM marker. The table is made from ICU's own formatters, and a test checks it against
// them: writing one date from it costs a few hundred instructions and reads nothing of ICU's data,
// where the first ICU formatter of a run reads its locale, calendar and number data (a few
// milliseconds, the whole of ICU's part in listing a photo).
class ShortDateStyle {
 public:
  // The locale's style under its exact name; nullopt for any other name (one ICU would first have
  // to make canonical, a locale with another calendar or with month names in its short style), and
  // for every name when the ICU this is built with is not the one the table was made from.
  static std::optional<ShortDateStyle> forLocale(std::string_view locale);
  // The names of every locale the table holds a style of this kind for, in order.
  static std::vector<std::string_view> locales();

  std::string_view pattern() const;  // ICU's letters: y, M, d, h, H, K, k, m, s, a; quoted text
  std::string_view am() const;       // the markers 'a' writes
  std::string_view pm() const;
  char32_t zeroDigit() const { return row_->zeroDigit; }

  // The text of a time given as seconds since 1970 on the local clock (the zone's offset added),
  // as ICU writes it; nullopt for a year before 1583 (where ICU's calendar is the Julian one) or
  // after 9999.
  std::optional<std::string> format(int64_t localSeconds) const;

 private:
  explicit ShortDateStyle(const ShortDateStyleRow* row) : row_(row) {}
  const ShortDateStyleRow* row_;
};

// What a locale's decimal style writes for a whole number that is not negative ("1,234,567" in
// en_US, "12,34,567" in hi_IN, "1234" in es_ES), for the locales whose digits are ten code points
// in a row. Made and checked against ICU's formatters as the date styles are.
class DecimalStyle {
 public:
  // As ShortDateStyle::forLocale.
  static std::optional<DecimalStyle> forLocale(std::string_view locale);
  static std::vector<std::string_view> locales();

  std::string_view groupingSeparator() const;
  std::string_view prefix() const;  // around a positive number, in most locales empty
  std::string_view suffix() const;
  // The digits between the separators from the right: the first group, the groups above it, and
  // the digits above the first group a number needs before it is grouped at all.
  int primaryGrouping() const { return row_->primaryGrouping; }
  int secondaryGrouping() const { return row_->secondaryGrouping; }
  int minimumGrouping() const { return row_->minimumGrouping; }
  char32_t zeroDigit() const { return row_->zeroDigit; }

  // The text of the number as ICU writes it, with or without the grouping separators.
  std::string format(uint64_t value, bool grouping) const;

 private:
  explicit DecimalStyle(const DecimalStyleRow* row) : row_(row) {}
  const DecimalStyleRow* row_;
};
