// The table of numeric short styles against ICU's own formatters: the same locales with the same
// patterns, markers and digits, and the same text for dates across the table's years and a day's
// hours in every one of them.
#include "platform/foundation/ShortDateStyles.h"

#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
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

// Every locale ICU lists whose short date and time style the table can hold, by name.
const std::vector<Made>& madeFromICU() {
  static const std::vector<Made> made = [] {
    std::map<std::string, Made> byName;
    int32_t count = 0;
    const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) {
      const icu::Locale& locale = locales[i];
      std::shared_ptr<icu::DateFormat> formatter(
          icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
      auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter.get());
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::NumberingSystem> numbers(icu::NumberingSystem::createInstance(locale, status));
      if (!simple || U_FAILURE(status) || std::string(formatter->getCalendar()->getType()) != "gregorian" ||
          numbers->isAlgorithmic() || numbers->getRadix() != 10)
        continue;
      icu::UnicodeString pattern;
      simple->toPattern(pattern);
      if (!numericPattern(pattern)) continue;
      // A field with digits of its own (Roman months in haw) is not the locale's digits.
      bool ownDigits = false;
      for (char16_t letter : std::u16string_view(u"yMdhHKkms"))
        ownDigits = ownDigits || simple->getNumberFormatForField(letter) != simple->getNumberFormat();
      if (ownDigits) continue;
      int32_t markers = 0;
      const icu::UnicodeString* amPm = simple->getDateFormatSymbols()->getAmPmStrings(markers);
      if (markers != 2) continue;
      formatter->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
      // The digits, ten code points in a row from the zero.
      const icu::UnicodeString digits = numbers->getDescription();
      const auto zero = static_cast<char32_t>(digits.char32At(0));
      bool consecutive = digits.countChar32() == 10;
      for (int32_t at = 0, d = 0; consecutive && at < digits.length(); at = digits.moveIndex32(at, 1), ++d)
        consecutive = static_cast<char32_t>(digits.char32At(at)) == zero + static_cast<char32_t>(d);
      if (!consecutive) continue;
      Made entry{locale.getName(), utf8(pattern), utf8(amPm[0]), utf8(amPm[1]), zero, formatter};
      byName.emplace(entry.locale, std::move(entry));
    }
    std::vector<Made> out;
    for (auto& [name, entry] : byName) out.push_back(std::move(entry));
    return out;
  }();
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
// offsets into it.
std::string tableSource(const std::vector<Made>& made) {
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
  std::map<std::tuple<size_t, size_t, size_t, char32_t>, size_t> rowIndex;
  std::string rows, locales;
  size_t rowCount = 0, localeCount = 0;
  for (const Made& entry : made) {
    size_t name = offsetOf(entry.locale);
    auto key = std::make_tuple(offsetOf(entry.pattern), offsetOf(entry.am), offsetOf(entry.pm), entry.zeroDigit);
    auto [row, added] = rowIndex.emplace(key, rowIndex.size());
    char line[96];
    if (added) {
      std::snprintf(line, sizeof line, "%s{%zu, %zu, %zu, 0x%X},", rowCount % 4 ? " " : "\n    ", std::get<0>(key),
                    std::get<1>(key), std::get<2>(key), static_cast<unsigned>(entry.zeroDigit));
      rows += line;
      ++rowCount;
    }
    std::snprintf(line, sizeof line, "%s{%zu, %zu},", localeCount % 8 ? " " : "\n    ", name, row->second);
    locales += line;
    ++localeCount;
  }
  EXPECT_LT(text.size(), 65536u);  // offsets of 16 bits
  return "// The numeric short date and time styles of ICU " U_ICU_VERSION
         "'s locales (ShortDateStyles.h), made from its\n"
         "// formatters by ShortDateStylesTest, which checks them against ICU and writes this file anew when they\n"
         "// differ.\n"
         "#include \"platform/foundation/ShortDateStyles.h\"\n\n"
         "// clang-format off\n"
         "extern const char kShortDateStyleICUVersion[] = \"" U_ICU_VERSION "\";\n\n"
         "extern const char kShortDateStyleText[] =\n" +
         textSource + ";\n\nextern const ShortDateStyleRow kShortDateStyleRows[] = {" + rows +
         "\n};\n\nextern const ShortDateStyleLocale kShortDateStyleLocales[] = {" + locales +
         "\n};\n\nextern const size_t kShortDateStyleLocaleCount =\n"
         "    sizeof(kShortDateStyleLocales) / sizeof(kShortDateStyleLocales[0]);\n"
         "// clang-format on\n";
}

int64_t secondsOf(int64_t year, int month, int day, int hour, int minute, int second) {
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

// The table holds the locales, patterns, markers and digits ICU's formatters have, and no others.
// When ICU changes, this writes the table it makes where the failure says.
TEST(ShortDateStylesTest, TableIsICUs) {
  const auto& made = madeFromICU();
  ASSERT_GT(made.size(), 500u);
  auto table = ShortDateStyle::locales();
  bool same = made.size() == table.size();
  for (size_t i = 0; same && i < table.size(); ++i) {
    const Made& m = made[i];
    auto style = ShortDateStyle::forLocale(table[i]);
    same = style && m.locale == table[i] && m.pattern == style->pattern() && m.am == style->am() &&
           m.pm == style->pm() && m.zeroDigit == style->zeroDigit();
    EXPECT_TRUE(same) << "first difference at " << m.locale << " / " << table[i];
  }
  if (!same) {
    std::string path = ::testing::TempDir() + "ShortDateStyleTable.cpp";
    std::ofstream(path) << tableSource(made);
    FAIL() << made.size() << " locales in ICU, " << table.size() << " in the table; the table made from ICU "
           << U_ICU_VERSION << " is in " << path << " (platform/foundation/ShortDateStyleTable.cpp)";
  }
}

// Every entry writes what ICU writes: every hour of a day, the table's first and last seconds, a
// leap day and dates before 1970, and random times across its years (fixed seed).
TEST(ShortDateStylesTest, WritesWhatICUWrites) {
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
TEST(ShortDateStylesTest, LeavesTheRestToICU) {
  auto english = ShortDateStyle::forLocale("en_US");
  ASSERT_TRUE(english);
  EXPECT_EQ(english->format(secondsOf(2024, 5, 1, 10, 20, 30)).value_or(""), "5/1/24, 10:20\xE2\x80\xAF"
                                                                             "AM");
  for (const char* other : {"en-US", "EN_us", "en_US@calendar=buddhist", "th_TH", "zh_Hant", "", "zz_ZZ"})
    EXPECT_FALSE(ShortDateStyle::forLocale(other)) << other;
  EXPECT_FALSE(english->format(secondsOf(1582, 12, 31, 23, 59, 59)));
  EXPECT_FALSE(english->format(secondsOf(10000, 1, 1, 0, 0, 0)));
}
