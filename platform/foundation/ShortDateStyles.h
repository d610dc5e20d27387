// The short date and short time style of a locale, written without ICU for the locales whose style
// is numbers alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The table's rows (ShortDateStyleTable.cpp): offsets into its text, which holds each string once,
// ended by a zero. Offsets rather than pointers, so that a start relocates none of it.
struct ShortDateStyleRow {
  uint16_t pattern, am, pm;
  uint32_t zeroDigit;  // the locale's digits are the ten code points from this one
};
struct ShortDateStyleLocale {
  uint16_t name, row;
};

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
  // The names of every locale the table holds, in order.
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
