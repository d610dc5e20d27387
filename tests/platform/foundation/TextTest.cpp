// Text helpers: UTF-16 lengths and ranges, conversions, percent-encoding, case, comparison, sets.
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <iterator>
#include <string>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Locale.h"

TEST(Text, LengthsCountUTF16Units) {
  struct Case {
    const char* text;
    size_t units;
    size_t codePoints;
  };
  // The family emoji shows the arithmetic: two characters outside the basic plane at 2 units each
  // plus one joiner at 1 unit give 5 units from 3 code points. The stray byte \xff is not UTF-8,
  // yet it still counts as one unit and one code point, so malformed text has a definite length.
  const Case cases[] = {
      {"", 0, 0},           {"abc", 3, 3},     {"\u00e9", 1, 1},
      {"\U0001F600", 2, 1}, {"e\u0301", 2, 2}, {"\U0001F468\u200D\U0001F469", 5, 3},
      {"\xff", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text::length(c.text), c.units) << c.text;
    EXPECT_EQ(Text::codePointCount(c.text), c.codePoints) << c.text;
    EXPECT_EQ(Text::toUTF16(c.text).size(), c.units);
  }
}

TEST(Text, ConversionsRoundTripAndReplaceMalformedInput) {
  // One character of each UTF-8 length, 1 to 4 bytes; the last also needs a surrogate pair in
  // UTF-16, so every width passes through both round trips.
  std::string text = "a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(Text::fromUTF16(Text::toUTF16(text)), text);
  EXPECT_EQ(Text::fromUTF32(Text::toUTF32(text)), text);
  EXPECT_EQ(Text::toUTF32(text), U"a\u00e9\u4e2d\U0001F600");
  // Overlong, surrogate, truncated and out-of-range forms are not UTF-8.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(Text::isValidUTF8(bad)) << bad;
    EXPECT_TRUE(Text::isValidUTF8(Text::sanitizedUTF8(bad)));
  }
  // A lone high surrogate becomes a single U+FFFD and the z after it survives. The hex escape ends
  // at z because z is not a hex digit; a letter from a to f there would be read into the number.
  EXPECT_EQ(Text::fromUTF16(u"a\xD800z"), "a\uFFFDz");
  EXPECT_EQ(Text::fromUTF32(U"\x110000"), "\uFFFD");
}

TEST(Text, RangesAndTruncationKeepSurrogatePairsWhole) {
  std::string text = "a\U0001F600b\u00e9c";  // units: a=0, 😀=1..2, b=3, é=4, c=5
  EXPECT_EQ(Text::substringWithRange(text, {1, 2}), "\U0001F600");
  EXPECT_EQ(Text::substringWithRange(text, {3, 2}), "b\u00e9");
  // Unit 2 is the low half of the emoji, so the range {2, 1} grows backwards to {1, 2}. Callers
  // can therefore get more units than they asked for.
  EXPECT_EQ(Text::substringWithRange(text, {2, 1}), "\U0001F600");  // half a pair widens to the pair
  EXPECT_EQ(Text::substringWithRange(text, {4, 100}), "\u00e9c");   // clamped
  EXPECT_EQ(Text::substringWithRange(text, {50, 2}), "");
  EXPECT_EQ(Text::substringFromIndex(text, 3), "b\u00e9c");
  EXPECT_EQ(Text::substringToIndex(text, 3), "a\U0001F600");
  // Truncation rounds the other way from a range: the limit is a maximum, so a pair that straddles
  // it is dropped whole, leaving 1 unit here.
  EXPECT_EQ(Text::truncatedToLength(text, 2), "a");  // would split the pair
  EXPECT_EQ(Text::truncatedToLength(text, 3), "a\U0001F600");
  EXPECT_EQ(Text::truncatedToLength(text, 99), text);
  // In bytes the text is a=0, emoji=1..4, b=5, so the 3 units before b (1 + 2) are 5 bytes (1 +
  // 4).
  EXPECT_EQ(Text::utf8OffsetFromUTF16(text, 3), 5u);
  EXPECT_EQ(Text::utf16OffsetFromUTF8(text, 5), 3u);
}

TEST(Text, PercentEncodingFollowsTheAllowedSet) {
  struct Case {
    const char* text;
    // The characters left as they are; every other one is written as its UTF-8 bytes, each as a
    // percent sign and two uppercase hex digits.
    CharacterSet set;
    const char* encoded;
  };
  const Case cases[] = {
      {"a b&c=d/e?f#g", CharacterSet::URLQueryAllowedCharacterSet(), "a%20b&c=d/e?f%23g"},
      {"a b/c?d;e", CharacterSet::URLPathAllowedCharacterSet(), "a%20b/c%3Fd%3Be"},
      {"u:p@h", CharacterSet::URLUserAllowedCharacterSet(), "u%3Ap%40h"},
      {"caf\u00e9 \U0001F600", CharacterSet::URLQueryAllowedCharacterSet(), "caf%C3%A9%20%F0%9F%98%80"},
      {"a-b_c.d~e", CharacterSet::alphanumericCharacterSet(), "a%2Db%5Fc%2Ed%7Ee"},
      {"%+ ", CharacterSet::URLQueryAllowedCharacterSet(), "%25+%20"},
      {"a/b-c", CharacterSet::URLQueryAllowedCharacterSet().removingCharactersInString("/"), "a%2Fb-c"},
      {"xyz", CharacterSet::characterSetWithCharactersInString("y"), "%78y%7A"},
      {"a-b_c.d~e:f/g \u00e9", CharacterSet::URLUnreservedCharacterSet(), "a-b_c.d~e%3Af%2Fg%20%C3%A9"},
  };
  for (const auto& c : cases) {
    std::string encoded = Text::addingPercentEncoding(c.text, c.set);
    EXPECT_EQ(encoded, c.encoded);
    // The round trip depends on the percent sign being outside the set, so that a literal one
    // becomes %25 and cannot be taken for the start of an escape when decoding.
    EXPECT_EQ(Text::removingPercentEncoding(encoded), c.text);
  }
  EXPECT_EQ(Text::removingPercentEncoding("a%2fb"), "a/b");
  // A cut-short or non-hex escape makes the whole decode fail; it is not passed through as literal
  // text.
  EXPECT_EQ(Text::removingPercentEncoding("100%"), std::nullopt);
  EXPECT_EQ(Text::removingPercentEncoding("%zz"), std::nullopt);
  EXPECT_EQ(Text::removingPercentEncoding("%C3"), std::nullopt);  // not UTF-8 once decoded
  // Bytes that are not UTF-8 are encoded one at a time and what follows them is judged on its own,
  // so a set of ASCII characters gives the bytes a byte-by-byte encoder gives (file names rely on it).
  const std::string bytes("\xC3"
                          "A\xE2\x82 \0",
                          6);
  // \xC3 announces a two-byte character, but A cannot continue it, so \xC3 is escaped alone and A,
  // being in the set, stays. \xE2\x82 is a three-byte character cut short, giving two escapes. The
  // zero byte is encoded too and does not end the text.
  EXPECT_EQ(Text::addingPercentEncoding(bytes, CharacterSet::characterSetWithCharactersInString("A")),
            "%C3A%E2%82%20%00");
  // The byte form accepts decoded results that are not UTF-8, which removingPercentEncoding turns
  // down, but an incomplete escape still fails.
  EXPECT_EQ(Text::removingPercentEncodingOfBytes("%C3A%E2%82%20%00"), bytes);
  EXPECT_EQ(Text::removingPercentEncodingOfBytes("%C"), std::nullopt);
}

TEST(Text, CaseAndComparison) {
  EXPECT_EQ(Text::uppercaseString("stra\u00dfe \u00e9t\u00e9"), "STRASSE \u00c9T\u00c9");
  EXPECT_EQ(Text::lowercaseString("\u00c9COLE"), "\u00e9cole");
  EXPECT_EQ(Text::uppercaseString("i", "tr_TR"), "\u0130");
  EXPECT_EQ(Text::capitalizedString("hello world"), "Hello World");

  EXPECT_EQ(Text::caseInsensitiveCompare("Hello", "hELLO"), OrderedSame);
  EXPECT_EQ(Text::caseInsensitiveCompare("stra\u00dfe", "STRASSE"), OrderedSame);
  EXPECT_EQ(Text::caseInsensitiveCompare("apple", "Banana"), OrderedAscending);
  EXPECT_EQ(Text::compare("B", "a"), OrderedAscending);  // literal: by code unit
  EXPECT_EQ(Text::localizedCompare("a", "B", "en_US"), OrderedAscending);
  EXPECT_EQ(Text::localizedCompare("\u00e9", "f", "en_US"), OrderedAscending);
  EXPECT_EQ(Text::localizedCaseInsensitiveCompare("ABC", "abc", "en_US"), OrderedSame);
  // Runs of digits compare as numbers, 2 before 10; by code unit file10 would come first, since 1
  // sorts before 2.
  EXPECT_EQ(Text::localizedStandardCompare("file2", "file10", "en_US"), OrderedAscending);
  // Swedish sorts ä after z.
  EXPECT_EQ(Text::localizedCompare("\u00e4", "z", "sv_SE"), OrderedDescending);
}

TEST(Text, SearchesReportUTF16Ranges) {
  // Units: emoji 0..1, Hello 2..6, space 7, hello 8..12. The emoji in front makes code point or
  // byte offsets give different answers from the ones expected below.
  std::string hay = "\U0001F600Hello hello";
  EXPECT_EQ(Text::rangeOfString(hay, "hello"), (Range{8, 5}));
  EXPECT_EQ(Text::rangeOfString(hay, "HELLO", Text::CaseInsensitiveSearch), (Range{2, 5}));
  EXPECT_EQ(Text::rangeOfString(hay, "HELLO", Text::CaseInsensitiveSearch | Text::BackwardsSearch), (Range{8, 5}));
  // Anchored means the match must begin at unit 0, where the emoji is. Adding the backwards option
  // moves the anchor to the end, so LLO is then found at 10..12.
  EXPECT_FALSE(Text::rangeOfString(hay, "Hello", Text::AnchoredSearch).found());
  EXPECT_EQ(Text::rangeOfString(hay, "LLO", Text::AnchoredSearch | Text::BackwardsSearch | Text::CaseInsensitiveSearch),
            (Range{10, 3}));
  // An empty search string is reported as not found, not as an empty match at the start.
  EXPECT_FALSE(Text::rangeOfString(hay, "").found());
  EXPECT_FALSE(Text::rangeOfString("ab", "abc").found());
}

TEST(CharacterSet, StandardSetsFollowUnicodeCategories) {
  auto letters = CharacterSet::letterCharacterSet();
  auto digits = CharacterSet::decimalDigitCharacterSet();
  auto alnum = CharacterSet::alphanumericCharacterSet();
  auto space = CharacterSet::whitespaceCharacterSet();
  auto spaceNewline = CharacterSet::whitespaceAndNewlineCharacterSet();
  EXPECT_TRUE(letters.characterIsMember(U'\u00e9'));
  EXPECT_TRUE(letters.characterIsMember(U'\u4e2d'));
  EXPECT_TRUE(letters.characterIsMember(U'\u0301'));  // combining marks count as letters
  EXPECT_FALSE(letters.characterIsMember(U'1'));
  EXPECT_TRUE(digits.characterIsMember(U'\u0663'));   // Arabic-Indic three
  EXPECT_FALSE(digits.characterIsMember(U'\u00b2'));  // superscript two is not a decimal digit
  // Superscript two is a number but not a decimal digit, and the alphanumeric set takes in all the
  // number categories, so it is not simply letters plus decimal digits.
  EXPECT_TRUE(alnum.characterIsMember(U'\u00b2'));
  EXPECT_FALSE(alnum.characterIsMember(U'_'));
  EXPECT_TRUE(space.characterIsMember(U'\u00a0'));
  EXPECT_TRUE(space.characterIsMember(U'\t'));
  EXPECT_FALSE(space.characterIsMember(U'\n'));
  EXPECT_TRUE(spaceNewline.characterIsMember(U'\n'));
  EXPECT_TRUE(spaceNewline.characterIsMember(U'\u2028'));
  EXPECT_TRUE(letters.invertedSet().characterIsMember(U'1'));
  // Only the ends are trimmed; the space between the words stays although it is in the set.
  EXPECT_EQ(Text::trimmingCharactersInSet("\u00a0 \n hi there\t\n", spaceNewline), "hi there");
  EXPECT_EQ(Text::trimmingCharactersInSet(" \n", spaceNewline), "");
}

// ASCII text takes a path of its own, without ICU: every ASCII character's membership in the
// category sets and its case mapping match what ICU answers, in the root locale and in the locales
// whose i and I map otherwise.
TEST(Text, ASCIIAnswersMatchICU) {
  struct Set {
    CharacterSet set;
    uint32_t categories;
  } sets[] = {
      {CharacterSet::letterCharacterSet(), U_GC_L_MASK | U_GC_M_MASK},
      {CharacterSet::decimalDigitCharacterSet(), U_GC_ND_MASK},
      {CharacterSet::alphanumericCharacterSet(), U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK},
      {CharacterSet::whitespaceCharacterSet(), U_GC_ZS_MASK},
      {CharacterSet::whitespaceAndNewlineCharacterSet(), U_GC_Z_MASK},
  };
  // The order of the array matters: the additions below go by index, 3 being whitespace and 4
  // whitespace with newlines.
  for (size_t s = 0; s < std::size(sets); ++s) {
    for (char32_t c = 0; c < 0x80; ++c) {
      bool icu = (U_GET_GC_MASK(static_cast<UChar32>(c)) & sets[s].categories) != 0;
      // Unicode files tab and 0x0A to 0x0D under control characters, so the category masks miss
      // them. Tab is expected in both whitespace sets, the line breaks only in the last.
      bool extra = (s >= 3 && c == '\t') || (s == 4 && c >= 0x0A && c <= 0x0D);  // the sets' own additions
      EXPECT_EQ(sets[s].set.characterIsMember(c), icu || extra) << "set " << s << ", character " << int(c);
    }
  }
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  // TR-tr has unusual case and a hyphen, and az_Latn_AZ has a script in the middle; both must
  // still be recognised as languages with a dotless i.
  for (const char* locale : {"", "en_US", "lt", "tr", "tr_TR", "TR-tr", "az_Latn_AZ"}) {
    SCOPED_TRACE(locale);
    // ICU maps a string in place, so upper is copied before lower is changed.
    icu::UnicodeString lower = icu::UnicodeString::fromUTF8(ascii), upper = lower;
    icu::Locale icuLocale = *locale ? icu::Locale::createFromName(locale) : icu::Locale::getRoot();
    std::string expectLower, expectUpper;
    lower.toLower(icuLocale).toUTF8String(expectLower);
    upper.toUpper(icuLocale).toUTF8String(expectUpper);
    EXPECT_EQ(Text::lowercaseString(ascii, locale), expectLower);
    EXPECT_EQ(Text::uppercaseString(ascii, locale), expectUpper);
  }
  EXPECT_EQ(Text::lowercaseString("TITLE", "tr"), "t\u0131tle");
  EXPECT_EQ(Text::uppercaseString("title", "az_Latn_AZ"), "T\u0130TLE");
}
