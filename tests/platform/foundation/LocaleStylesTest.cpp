// The table of numeric short date styles and decimal styles against ICU's own formatters: the same
// locales with the same patterns, markers, separators, groups and digits, and the same text for
// dates across the table's years and a day's hours, and for whole numbers of every length, in every
// one of them.
#include "platform/foundation/LocaleStyles.h"

#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/numsys.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uversion.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/Date.h"

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// An entry as ICU's formatter for the locale makes it, with that formatter (in UTC).
struct Made {
  std::string locale, pattern, am, pm;
  char32_t zeroDigit = 0;
  std::shared_ptr<icu::DateFormat> formatter;
};

// A decimal style as ICU's decimal format for the locale has it, with that format.
struct MadeDecimal {
  std::string locale, groupingSeparator, prefix, suffix;
  int primary = 0, secondary = 0, minimum = 0;
  char32_t zeroDigit = 0;
  std::shared_ptr<icu::DecimalFormat> format;
};

// Only the table's letters: numbers, and the abbreviated markers.
bool numericPattern(const icu::UnicodeString& pattern) {
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length();) {
    char16_t c = pattern[i];
    if (c == u'\'') {
      quoted = !quoted;
      ++i;
      continue;
    }
    int32_t count = 1;
    while (i + count < pattern.length() && pattern[i + count] == c) ++count;
    i += count;
    if (quoted || !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) continue;
    if (std::u16string_view(u"yMdhHKkmsa").find(c) == std::u16string_view::npos) return false;
    if ((c == u'M' && count > 2) || (c == u'a' && count > 3)) return false;
  }
  return true;
}

// What `make` makes of every locale ICU lists, where it makes something, in order of the names.
template <typename Entry, typename Make> std::vector<Entry> everyLocale(Make make) {
  std::map<std::string, Entry> byName;
  int32_t count = 0;
  const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i)
    if (std::optional<Entry> entry = make(locales[i])) byName.emplace(entry->locale, std::move(*entry));
  std::vector<Entry> out;
  for (auto& [name, entry] : byName) out.push_back(std::move(entry));
  return out;
}

// Every locale ICU lists whose short date and time style the table can hold, by name.
const std::vector<Made>& madeFromICU() {
  static const std::vector<Made> made = everyLocale<Made>([](const icu::Locale& locale) -> std::optional<Made> {
    std::shared_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter.get());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberingSystem> numbers(icu::NumberingSystem::createInstance(locale, status));
    if (!simple || U_FAILURE(status) || std::string(formatter->getCalendar()->getType()) != "gregorian" ||
        numbers->isAlgorithmic() || numbers->getRadix() != 10)
      return std::nullopt;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    if (!numericPattern(pattern)) return std::nullopt;
    // A field with digits of its own (Roman months in haw) is not the locale's digits.
    bool ownDigits = false;
    for (char16_t letter : std::u16string_view(u"yMdhHKkms"))
      ownDigits = ownDigits || simple->getNumberFormatForField(letter) != simple->getNumberFormat();
    if (ownDigits) return std::nullopt;
    int32_t markers = 0;
    const icu::UnicodeString* amPm = simple->getDateFormatSymbols()->getAmPmStrings(markers);
    if (markers != 2) return std::nullopt;
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    // The digits, ten code points in a row from the zero.
    const icu::UnicodeString digits = numbers->getDescription();
    const auto zero = static_cast<char32_t>(digits.char32At(0));
    bool consecutive = digits.countChar32() == 10;
    for (int32_t at = 0, d = 0; consecutive && at < digits.length(); at = digits.moveIndex32(at, 1), ++d)
      consecutive = static_cast<char32_t>(digits.char32At(at)) == zero + static_cast<char32_t>(d);
    if (!consecutive) return std::nullopt;
    return Made{locale.getName(), utf8(pattern), utf8(amPm[0]), utf8(amPm[1]), zero, formatter};
  });
  return made;
}

// Every locale ICU lists whose decimal style the table can hold: digits ten code points in a row,
// each one code point. The format is set up as NumberFormatter sets up a decimal style's.
const std::vector<MadeDecimal>& decimalsFromICU() {
  static const std::vector<MadeDecimal> made =
      everyLocale<MadeDecimal>([](const icu::Locale& locale) -> std::optional<MadeDecimal> {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> base(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
        auto* decimal = dynamic_cast<icu::DecimalFormat*>(base.get());
        if (U_FAILURE(status) || !decimal) return std::nullopt;
        std::shared_ptr<icu::DecimalFormat> format(static_cast<icu::DecimalFormat*>(base.release()));
        format->setMinimumFractionDigits(0);
        format->setMaximumFractionDigits(3);
        format->setMinimumIntegerDigits(1);
        const icu::DecimalFormatSymbols* symbols = format->getDecimalFormatSymbols();
        const icu::UnicodeString& zeroSymbol = symbols->getConstSymbol(icu::DecimalFormatSymbols::kZeroDigitSymbol);
        const auto zero = static_cast<char32_t>(zeroSymbol.char32At(0));
        bool consecutive = zeroSymbol.countChar32() == 1;
        const icu::DecimalFormatSymbols::ENumberFormatSymbol others[] = {
            icu::DecimalFormatSymbols::kOneDigitSymbol,   icu::DecimalFormatSymbols::kTwoDigitSymbol,
            icu::DecimalFormatSymbols::kThreeDigitSymbol, icu::DecimalFormatSymbols::kFourDigitSymbol,
            icu::DecimalFormatSymbols::kFiveDigitSymbol,  icu::DecimalFormatSymbols::kSixDigitSymbol,
            icu::DecimalFormatSymbols::kSevenDigitSymbol, icu::DecimalFormatSymbols::kEightDigitSymbol,
            icu::DecimalFormatSymbols::kNineDigitSymbol};
        for (int d = 0; d < 9 && consecutive; ++d) {
          const icu::UnicodeString& digit = symbols->getConstSymbol(others[d]);
          consecutive = digit.countChar32() == 1 && static_cast<char32_t>(digit.char32At(0)) == zero + 1 + d;
        }
        if (!consecutive) return std::nullopt;
        icu::UnicodeString prefix, suffix;
        format->getPositivePrefix(prefix);
        format->getPositiveSuffix(suffix);
        const int primary = format->getGroupingSize(), secondary = format->getSecondaryGroupingSize();
        return MadeDecimal{locale.getName(),
                           utf8(symbols->getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol)),
                           utf8(prefix),
                           utf8(suffix),
                           primary < 0 ? 0 : primary,
                           secondary > 0 ? secondary : (primary < 0 ? 0 : primary),
                           std::max(1, format->getMinimumGroupingDigits()),
                           zero,
                           format};
      });
  return made;
}

// A C++ string literal of UTF-8 text: anything but printable ASCII in hex escapes, each ended
// before a character that would continue it.
std::string literal(const std::string& text) {
  std::string out = "\"";
  bool afterEscape = false;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
      afterEscape = true;
      continue;
    }
    if (afterEscape && std::isxdigit(c)) out += "\" \"";
    afterEscape = false;
    out += static_cast<char>(c);
  }
  return out + "\"";
}

// The table's source as this ICU makes it: each string once in one text, rows and locales by
// offsets into it, locales in order of their names.
std::string tableSource(const std::vector<Made>& dates, const std::vector<MadeDecimal>& decimals) {
  std::string text, textSource = "    ";
  std::map<std::string, size_t> offsets;
  auto offsetOf = [&](const std::string& string) {
    auto [at, added] = offsets.emplace(string, text.size());
    if (added) {
      text += string + '\0';
      std::string piece = literal(string);
      piece.insert(piece.size() - 1, "\\0");
      size_t lineStart = textSource.rfind('\n') == std::string::npos ? 0 : textSource.rfind('\n') + 1;
      if (textSource.size() - lineStart + piece.size() > 110) textSource += "\n    ";
      else if (textSource.size() > lineStart + 4) textSource += ' ';
      textSource += piece;
    }
    return at->second;
  };
  // Rows in the order they are first met, each written once; a line of `perLine` rows.
  struct Rows {
    std::map<std::string, size_t> index;
    std::string source;
    size_t add(const std::string& row, int perLine) {
      auto [at, added] = index.emplace(row, index.size());
      if (added) source += (at->second % perLine ? " " : "\n    ") + row + ",";
      return at->second;
    }
  } dateRows, decimalRows;
  std::map<std::string, std::pair<size_t, size_t>> byName;  // the rows of each locale
  constexpr size_t kNone = 0xFFFF;
  for (const Made& entry : dates) {
    char row[96];
    std::snprintf(row, sizeof row, "{%zu, %zu, %zu, 0x%X}", offsetOf(entry.pattern), offsetOf(entry.am),
                  offsetOf(entry.pm), static_cast<unsigned>(entry.zeroDigit));
    byName.emplace(entry.locale, std::make_pair(kNone, kNone)).first->second.first = dateRows.add(row, 4);
  }
  for (const MadeDecimal& entry : decimals) {
    char row[96];
    std::snprintf(row, sizeof row, "{%zu, %zu, %zu, %d, %d, %d, 0x%X}", offsetOf(entry.groupingSeparator),
                  offsetOf(entry.prefix), offsetOf(entry.suffix), entry.primary, entry.secondary, entry.minimum,
                  static_cast<unsigned>(entry.zeroDigit));
    byName.emplace(entry.locale, std::make_pair(kNone, kNone)).first->second.second = decimalRows.add(row, 3);
  }
  std::string locales;
  size_t localeCount = 0;
  for (const auto& [name, rows] : byName) {
    char line[96];
    std::snprintf(line, sizeof line, "%s{%zu, %s, %s},", localeCount++ % 5 ? " " : "\n    ", offsetOf(name),
                  rows.first == kNone ? "kNoLocaleStyle" : std::to_string(rows.first).c_str(),
                  rows.second == kNone ? "kNoLocaleStyle" : std::to_string(rows.second).c_str());
    locales += line;
  }
  EXPECT_LT(text.size(), 65536u);  // offsets of 16 bits
  EXPECT_LT(dateRows.index.size(), kNone);
  EXPECT_LT(decimalRows.index.size(), kNone);
  return "// The numeric short date and time styles and the decimal styles of ICU " U_ICU_VERSION
         "'s locales (LocaleStyles.h),\n"
         "// made from its formatters by LocaleStylesTest, which checks them against ICU and writes this file\n"
         "// anew when they differ.\n"
         "#include \"platform/foundation/LocaleStyles.h\"\n\n"
         "// clang-format off\n"
         "extern const char kLocaleStyleICUVersion[] = \"" U_ICU_VERSION "\";\n\n"
         "extern const char kLocaleStyleText[] =\n" +
         textSource + ";\n\nextern const ShortDateStyleRow kShortDateStyleRows[] = {" + dateRows.source +
         "\n};\n\nextern const DecimalStyleRow kDecimalStyleRows[] = {" + decimalRows.source +
         "\n};\n\nextern const LocaleStyleEntry kLocaleStyles[] = {" + locales +
         "\n};\n\nextern const size_t kLocaleStyleCount = sizeof(kLocaleStyles) / sizeof(kLocaleStyles[0]);\n"
         "// clang-format on\n";
}

int64_t secondsOf(int64_t year, int month, int day, int hour, int minute, int second) {
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

// The table holds the locales, patterns, markers, separators, groups and digits ICU's formatters
// have, and no others. When ICU changes, this writes the table it makes where the failure says.
TEST(LocaleStylesTest, TableIsICUs) {
  const auto& dates = madeFromICU();
  const auto& decimals = decimalsFromICU();
  ASSERT_GT(dates.size(), 500u);
  ASSERT_GT(decimals.size(), 500u);
  auto dateTable = ShortDateStyle::locales();
  bool same = dates.size() == dateTable.size();
  for (size_t i = 0; same && i < dateTable.size(); ++i) {
    const Made& m = dates[i];
    auto style = ShortDateStyle::forLocale(dateTable[i]);
    same = style && m.locale == dateTable[i] && m.pattern == style->pattern() && m.am == style->am() &&
           m.pm == style->pm() && m.zeroDigit == style->zeroDigit();
    EXPECT_TRUE(same) << "first difference at " << m.locale << " / " << dateTable[i];
  }
  auto decimalTable = DecimalStyle::locales();
  same = same && decimals.size() == decimalTable.size();
  for (size_t i = 0; same && i < decimalTable.size(); ++i) {
    const MadeDecimal& m = decimals[i];
    auto style = DecimalStyle::forLocale(decimalTable[i]);
    same = style && m.locale == decimalTable[i] && m.groupingSeparator == style->groupingSeparator() &&
           m.prefix == style->prefix() && m.suffix == style->suffix() && m.primary == style->primaryGrouping() &&
           m.secondary == style->secondaryGrouping() && m.minimum == style->minimumGrouping() &&
           m.zeroDigit == style->zeroDigit();
    EXPECT_TRUE(same) << "first difference at " << m.locale << " / " << decimalTable[i];
  }
  if (!same) {
    std::string path = ::testing::TempDir() + "LocaleStyleTable.cpp";
    std::ofstream(path) << tableSource(dates, decimals);
    FAIL() << dates.size() << " date styles and " << decimals.size() << " decimal styles in ICU, " << dateTable.size()
           << " and " << decimalTable.size() << " in the table; the table made from ICU " << U_ICU_VERSION << " is in "
           << path << " (platform/foundation/LocaleStyleTable.cpp)";
  }
}

// Every entry writes what ICU writes: every hour of a day, the table's first and last seconds, a
// leap day and dates before 1970, and random times across its years (fixed seed).
TEST(LocaleStylesTest, DatesAreWhatICUWrites) {
  std::vector<int64_t> times;
  for (int hour = 0; hour < 24; ++hour) times.push_back(secondsOf(2024, 5, 1, hour, hour * 2, 59 - hour));
  times.push_back(secondsOf(1583, 1, 1, 0, 0, 0));
  times.push_back(secondsOf(9999, 12, 31, 23, 59, 59));
  times.push_back(secondsOf(2000, 2, 29, 12, 0, 0));
  times.push_back(secondsOf(1969, 12, 31, 23, 59, 59));
  times.push_back(secondsOf(1900, 3, 1, 0, 30, 5));
  std::mt19937_64 random(20261218);
  std::uniform_int_distribution<int64_t> anyTime(secondsOf(1583, 1, 1, 0, 0, 0), secondsOf(9999, 12, 31, 23, 59, 59));
  for (int i = 0; i < 40; ++i) times.push_back(anyTime(random));
  size_t compared = 0;
  for (const Made& made : madeFromICU()) {
    auto style = ShortDateStyle::forLocale(made.locale);
    ASSERT_TRUE(style) << made.locale;
    for (int64_t seconds : times) {
      icu::UnicodeString text;
      made.formatter->format(static_cast<UDate>(seconds) * 1000.0, text);
      auto ours = style->format(seconds);
      ASSERT_TRUE(ours) << made.locale << " " << seconds;
      ASSERT_EQ(*ours, utf8(text)) << made.locale << " " << seconds;
      ++compared;
    }
  }
  EXPECT_GT(compared, 20000u);
}

// Names the table does not hold exactly, locales it leaves to ICU, and years it leaves to ICU.
TEST(LocaleStylesTest, LeavesTheRestToICU) {
  auto english = ShortDateStyle::forLocale("en_US");
  ASSERT_TRUE(english);
  EXPECT_EQ(english->format(secondsOf(2024, 5, 1, 10, 20, 30)).value_or(""), "5/1/24, 10:20\xE2\x80\xAF"
                                                                             "AM");
  for (const char* other : {"en-US", "EN_us", "en_US@calendar=buddhist", "th_TH", "zh_Hant", "", "zz_ZZ"})
    EXPECT_FALSE(ShortDateStyle::forLocale(other)) << other;
  EXPECT_FALSE(english->format(secondsOf(1582, 12, 31, 23, 59, 59)));
  EXPECT_FALSE(english->format(secondsOf(10000, 1, 1, 0, 0, 0)));
  auto decimal = DecimalStyle::forLocale("en_US");
  ASSERT_TRUE(decimal);
  EXPECT_EQ(decimal->format(1234567, true), "1,234,567");
  for (const char* other : {"en-US", "en_US@numbers=arab", "", "zz_ZZ"})
    EXPECT_FALSE(DecimalStyle::forLocale(other)) << other;
}

// Every decimal style writes what ICU writes for whole numbers of every length from one digit to
// the largest, at and either side of each power of ten and at random (fixed seed), grouped and not.
TEST(LocaleStylesTest, WholeNumbersAreWhatICUWrites) {
  std::vector<uint64_t> numbers = {0, UINT64_MAX, uint64_t{INT64_MAX}, uint64_t{INT64_MAX} + 1};
  for (uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
    numbers.push_back(power);
    numbers.push_back(power * 10 - 1);
    numbers.push_back(power * 7 + 3);
  }
  std::mt19937_64 random(20261218);
  for (int i = 0; i < 40; ++i) numbers.push_back(random() >> (random() % 64));
  size_t compared = 0;
  for (const MadeDecimal& made : decimalsFromICU()) {
    auto style = DecimalStyle::forLocale(made.locale);
    ASSERT_TRUE(style) << made.locale;
    for (bool grouping : {true, false}) {
      made.format->setGroupingUsed(grouping);
      for (uint64_t number : numbers) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Formattable value(icu::StringPiece(std::to_string(number)), status);
        icu::UnicodeString text;
        made.format->format(value, text, status);
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_EQ(style->format(number, grouping), utf8(text)) << made.locale << " " << number << " " << grouping;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 50000u);
}
