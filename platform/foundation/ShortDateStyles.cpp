// Writing a date in a locale's numeric short style from the table of such styles.
#include "platform/foundation/ShortDateStyles.h"

#include <unicode/uvernum.h>

#include <algorithm>

#include "platform/foundation/Date.h"
#include "platform/foundation/UTF8.h"

extern const char kShortDateStyleICUVersion[];
extern const char kShortDateStyleText[];
extern const ShortDateStyleRow kShortDateStyleRows[];
extern const ShortDateStyleLocale kShortDateStyleLocales[];
extern const size_t kShortDateStyleLocaleCount;

namespace {

std::string_view text(uint16_t offset) { return kShortDateStyleText + offset; }

}  // namespace

std::optional<ShortDateStyle> ShortDateStyle::forLocale(std::string_view locale) {
  // A table made from another ICU than the one this is built with holds nothing for it.
  if (std::string_view(kShortDateStyleICUVersion) != U_ICU_VERSION) return std::nullopt;
  const ShortDateStyleLocale* end = kShortDateStyleLocales + kShortDateStyleLocaleCount;
  const ShortDateStyleLocale* found = std::lower_bound(
      kShortDateStyleLocales, end, locale,
      [](const ShortDateStyleLocale& entry, std::string_view name) { return text(entry.name) < name; });
  if (found == end || text(found->name) != locale) return std::nullopt;
  return ShortDateStyle(&kShortDateStyleRows[found->row]);
}

std::vector<std::string_view> ShortDateStyle::locales() {
  std::vector<std::string_view> names;
  for (size_t i = 0; i < kShortDateStyleLocaleCount; ++i) names.push_back(text(kShortDateStyleLocales[i].name));
  return names;
}

std::string_view ShortDateStyle::pattern() const { return text(row_->pattern); }
std::string_view ShortDateStyle::am() const { return text(row_->am); }
std::string_view ShortDateStyle::pm() const { return text(row_->pm); }

std::optional<std::string> ShortDateStyle::format(int64_t localSeconds) const {
  const CivilTime time = civilFromSeconds(localSeconds);
  if (time.year < 1583 || time.year > 9999) return std::nullopt;
  const int hour = time.hour;
  std::string out;
  // A number padded with zeros to `width` digits, in the locale's digits.
  auto number = [&](int64_t value, int width) {
    char ascii[24];
    int n = 0;
    do {
      ascii[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && n < 20);
    while (n < width && n < 20) ascii[n++] = '0';
    while (n > 0) UTF8::append(out, row_->zeroDigit + static_cast<char32_t>(ascii[--n] - '0'));
  };
  for (const char* at = kShortDateStyleText + row_->pattern; *at;) {
    const char c = *at;
    if (c == '\'') {
      // '' is a quote, in quoted text or out of it; other quoted text stands as it is.
      if (at[1] == '\'') {
        out += '\'';
        at += 2;
        continue;
      }
      for (++at; *at; ++at) {
        if (*at != '\'') {
          out += *at;
        } else if (at[1] == '\'') {
          out += '\'';
          ++at;
        } else {
          ++at;
          break;
        }
      }
      continue;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out += c;  // the bytes of any other character, literally
      ++at;
      continue;
    }
    int count = 0;
    while (at[count] == c) ++count;
    at += count;
    if ((c == 'M' && count > 2) || (c == 'a' && count > 3)) return std::nullopt;  // names, not numbers
    switch (c) {
      case 'y': count == 2 ? number(time.year % 100, 2) : number(time.year, count); break;
      case 'M': number(time.month, count); break;
      case 'd': number(time.day, count); break;
      case 'h': number(hour % 12 == 0 ? 12 : hour % 12, count); break;
      case 'K': number(hour % 12, count); break;
      case 'H': number(hour, count); break;
      case 'k': number(hour == 0 ? 24 : hour, count); break;
      case 'm': number(time.minute, count); break;
      case 's': number(time.second, count); break;
      case 'a': out += hour < 12 ? am() : pm(); break;
      default: return std::nullopt;  // not a letter of the table's styles
    }
  }
  return out;
}
