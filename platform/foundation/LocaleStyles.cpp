// Writing a date in a locale's numeric short style, and a whole number in its decimal style, from
// the table of such styles.
#include "platform/foundation/LocaleStyles.h"

#include <unicode/uvernum.h>

#include <algorithm>

#include "platform/foundation/Date.h"
#include "platform/foundation/UTF8.h"

extern const char kLocaleStyleICUVersion[];
extern const char kLocaleStyleText[];
extern const ShortDateStyleRow kShortDateStyleRows[];
extern const DecimalStyleRow kDecimalStyleRows[];
extern const LocaleStyleEntry kLocaleStyles[];
extern const size_t kLocaleStyleCount;

namespace {

std::string_view text(uint16_t offset) { return kLocaleStyleText + offset; }

// The locale's entry under its exact name. A table made from another ICU than the one this is built
// with holds nothing for it.
const LocaleStyleEntry* entryFor(std::string_view locale) {
  if (std::string_view(kLocaleStyleICUVersion) != U_ICU_VERSION) return nullptr;
  const LocaleStyleEntry* end = kLocaleStyles + kLocaleStyleCount;
  const LocaleStyleEntry* found =
      std::lower_bound(kLocaleStyles, end, locale,
                       [](const LocaleStyleEntry& entry, std::string_view name) { return text(entry.name) < name; });
  return found == end || text(found->name) != locale ? nullptr : found;
}

// The locale's row of one kind, nullptr where the table has none.
template <typename Row> const Row* rowFor(std::string_view locale, uint16_t LocaleStyleEntry::*kind, const Row* rows) {
  const LocaleStyleEntry* entry = entryFor(locale);
  return entry && entry->*kind != kNoLocaleStyle ? &rows[entry->*kind] : nullptr;
}

std::vector<std::string_view> localesWith(uint16_t LocaleStyleEntry::*row) {
  std::vector<std::string_view> names;
  for (size_t i = 0; i < kLocaleStyleCount; ++i)
    if (kLocaleStyles[i].*row != kNoLocaleStyle) names.push_back(text(kLocaleStyles[i].name));
  return names;
}

// `value` in `width` digits at least, padded with zeros, in the digits from `zero` on.
void appendDigits(std::string& out, uint64_t value, int width, char32_t zero,
                  const DecimalStyleRow* grouped = nullptr) {
  char ascii[24];
  int n = 0;
  do {
    ascii[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 20);
  while (n < width && n < 20) ascii[n++] = '0';
  const int digits = n;
  while (n > 0) {
    UTF8::append(out, zero + static_cast<char32_t>(ascii[--n] - '0'));
    // A separator after the digit with n digits to its right: at the first group, then at every
    // further group, once the number has enough digits above the first group to be grouped.
    if (grouped && n >= grouped->primaryGrouping && (n - grouped->primaryGrouping) % grouped->secondaryGrouping == 0 &&
        digits - grouped->primaryGrouping >= grouped->minimumGrouping)
      out += text(grouped->groupingSeparator);
  }
}

}  // namespace

std::optional<ShortDateStyle> ShortDateStyle::forLocale(std::string_view locale) {
  const ShortDateStyleRow* row = rowFor(locale, &LocaleStyleEntry::dateRow, kShortDateStyleRows);
  return row ? std::optional(ShortDateStyle(row)) : std::nullopt;
}

std::vector<std::string_view> ShortDateStyle::locales() { return localesWith(&LocaleStyleEntry::dateRow); }

std::string_view ShortDateStyle::pattern() const { return text(row_->pattern); }
std::string_view ShortDateStyle::am() const { return text(row_->am); }
std::string_view ShortDateStyle::pm() const { return text(row_->pm); }

std::optional<std::string> ShortDateStyle::format(int64_t localSeconds) const {
  const CivilTime time = civilFromSeconds(localSeconds);
  if (time.year < 1583 || time.year > 9999) return std::nullopt;
  const int hour = time.hour, hour12 = hour % 12;
  std::string out;
  auto number = [&](int64_t value, int width) {
    appendDigits(out, static_cast<uint64_t>(value), width, row_->zeroDigit);
  };
  for (const char* at = kLocaleStyleText + row_->pattern; *at;) {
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
      case 'h': number(hour12 == 0 ? 12 : hour12, count); break;
      case 'K': number(hour12, count); break;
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

std::optional<DecimalStyle> DecimalStyle::forLocale(std::string_view locale) {
  const DecimalStyleRow* row = rowFor(locale, &LocaleStyleEntry::decimalRow, kDecimalStyleRows);
  return row ? std::optional(DecimalStyle(row)) : std::nullopt;
}

std::vector<std::string_view> DecimalStyle::locales() { return localesWith(&LocaleStyleEntry::decimalRow); }

std::string_view DecimalStyle::groupingSeparator() const { return text(row_->groupingSeparator); }
std::string_view DecimalStyle::prefix() const { return text(row_->prefix); }
std::string_view DecimalStyle::suffix() const { return text(row_->suffix); }

std::string DecimalStyle::format(uint64_t value, bool grouping) const {
  std::string out(prefix());
  appendDigits(out, value, 1, row_->zeroDigit,
               grouping && row_->primaryGrouping > 0 && row_->secondaryGrouping > 0 ? row_ : nullptr);
  out += suffix();
  return out;
}
