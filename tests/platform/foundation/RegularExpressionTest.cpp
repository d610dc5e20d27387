// The regular-expression stand-in: compile errors, groups, options, UTF-16 ranges and work limits.
#include "platform/foundation/RegularExpression.h"

#include <gtest/gtest.h>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/Text.h"

TEST(RegularExpressionTest, AnInvalidPatternGivesThePlatformsFormattingError) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "*"}) {
    Error error;
    EXPECT_EQ(RegularExpression::regularExpressionWithPattern(pattern, 0, &error), nullptr) << pattern;
    EXPECT_EQ(error.domain(), kCocoaErrorDomain) << pattern;
    EXPECT_EQ(error.code(), kFormattingError) << pattern;
    EXPECT_NE(error.userInfo().find(kDebugDescriptionErrorKey), nullptr) << pattern;
  }
}

TEST(RegularExpressionTest, MatchesCarryEveryGroupInUTF16Units) {
  // "é" and the emoji are one and two UTF-16 units, three and four UTF-8 bytes before "+12".
  std::string text = "é😀+12-034 +56";
  auto re = RegularExpression::regularExpressionWithPattern(R"(([+-]\d+)(-\d+)?)", 0);
  ASSERT_TRUE(re);
  auto matches = re->matchesInString(text);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].range(), (Range{3, 7}));
  EXPECT_EQ(matches[0].numberOfRanges(), 3u);
  EXPECT_EQ(Text::substringWithRange(text, matches[0].rangeAtIndex(1)), "+12");
  EXPECT_EQ(Text::substringWithRange(text, matches[0].rangeAtIndex(2)), "-034");
  EXPECT_FALSE(matches[1].rangeAtIndex(2).found());  // the optional group took no part
  EXPECT_FALSE(matches[1].rangeAtIndex(7).found());  // past the last group
  EXPECT_EQ(re->numberOfMatchesInString("none"), 0u);
  EXPECT_FALSE(re->firstMatchInString(std::string_view("none")));
}

TEST(RegularExpressionTest, OptionsChangeWhatMatches) {
  struct Case {
    const char* pattern;
    RegularExpressionOptions options;
    const char* text;
    bool matches;
  } cases[] = {
      {"^abc$", 0, "ABC", false},
      {"^abc$", NSRegularExpressionCaseInsensitive, "ABC", true},
      {"a.c", 0, "a\nc", false},
      {"a.c", NSRegularExpressionDotMatchesLineSeparators, "a\nc", true},
      {"^b$", 0, "a\nb", false},
      {"^b$", NSRegularExpressionAnchorsMatchLines, "a\nb", true},
      {"a+b", NSRegularExpressionIgnoreMetacharacters, "aab", false},
      {"a+b", NSRegularExpressionIgnoreMetacharacters, "xa+b", true},
      {"a b # comment", NSRegularExpressionAllowCommentsAndWhitespace, "ab", true},
  };
  for (const auto& c : cases) {
    auto re = RegularExpression::regularExpressionWithPattern(c.pattern, c.options);
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->firstMatchInString(std::string_view(c.text)).has_value(), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(RegularExpressionTest, LimitsStopARunawayMatchAndSaySo) {
  auto re = RegularExpression::regularExpressionWithPattern("(a+)+$", 0);
  ASSERT_TRUE(re);
  std::string text(40, 'a');
  text += "b";
  bool stopped = false;
  EXPECT_FALSE(re->withLimits({10, 0, nullptr})->firstMatchInString(text, &stopped));
  EXPECT_TRUE(stopped);

  int calls = 0;
  stopped = false;
  auto refused = re->withLimits({0, 0, [&] { return ++calls < 3; }});
  EXPECT_FALSE(refused->firstMatchInString(text, &stopped));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, 3);

  // A search that moves on from position to position (no tick counts that) is asked at each, and
  // stops where it is refused.
  std::vector<int64_t> positions;
  stopped = false;
  auto scan =
      RegularExpression::regularExpressionWithPattern("needle", 0)->withLimits({0, 0, nullptr, [&](int64_t position) {
                                                                                  positions.push_back(position);
                                                                                  return position < 100;
                                                                                }});
  EXPECT_FALSE(scan->firstMatchInString(std::string(1000, 'x'), &stopped));
  EXPECT_TRUE(stopped);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 100);

  // A limit that is not reached changes nothing.
  stopped = true;
  EXPECT_TRUE(re->withLimits({1000, 0, nullptr})->firstMatchInString(std::string_view("aaa"), &stopped));
  EXPECT_FALSE(stopped);
}

TEST(RegularExpressionTest, ASearchCarriesNoBoundsOfAnEarlierSearch) {
  // Searches of one pattern share its matcher from one search to the next: the bounds and the
  // callbacks of one (whose captures are gone by then) must not reach the next.
  auto re = RegularExpression::regularExpressionWithPattern("(a+)+$", 0);
  ASSERT_TRUE(re);
  std::string text(16, 'a');
  text += "b";
  int calls = 0, positions = 0;
  bool stopped = false;
  EXPECT_FALSE(re->withLimits({1, 64, [&] { return ++calls < 1; }, [&](int64_t) { return ++positions < 1; }})
                   ->firstMatchInString(text, &stopped));
  EXPECT_TRUE(stopped);
  const int callsBefore = calls, positionsBefore = positions;
  for (const auto& unbounded : {re, re->withLimits({0, 0, nullptr})}) {
    stopped = true;
    EXPECT_FALSE(unbounded->firstMatchInString(text, &stopped));
    EXPECT_FALSE(stopped);
    auto match = unbounded->firstMatchInString(std::string_view("xaaa"), &stopped);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range().location, 1u);
  }
  EXPECT_EQ(calls, callsBefore);
  EXPECT_EQ(positions, positionsBefore);

  // A kept matcher let go is made again by the next search, with that search's bounds.
  re->releaseKeptMatcher();
  stopped = false;
  EXPECT_FALSE(re->withLimits({1, 64, nullptr})->firstMatchInString(text, &stopped));
  EXPECT_TRUE(stopped);
  re->releaseKeptMatcher();
  re->releaseKeptMatcher();
  auto again = re->firstMatchInString(std::string_view("xaaa"), &stopped);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->range().location, 1u);
  EXPECT_FALSE(stopped);
}
