// The reading of a pattern that a run prices it by, against the regular-expression engine's own
// reading: what the engine compiles live, the reader counts, however it is hidden behind quotes,
// comments and flags; and a hidden backreference, class or name is refused or charged like a
// visible one.
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "platform/foundation/RegularExpression.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPPatternReader.h"
#include "sdk/measurement/script/ZMPRegularExpression.h"
#include "sdk/measurement/script/ZMPText.h"
#include "tests/support/ZMPProgramText.h"

namespace script_test::pattern_reader_test {

namespace {

ZMPPatternReading readingOf(const std::string& pattern) { return ZMPReadPattern(ZMPStringFromUTF8(pattern)); }

// The engine's capture groups, or nullopt when it refuses the pattern.
std::optional<size_t> engineGroups(const std::string& pattern) {
  auto compiled = RegularExpression::regularExpressionWithPattern(pattern, 0);
  if (!compiled) return std::nullopt;
  return compiled->numberOfCaptureGroups();
}

// The reader and the engine agree on a pattern the engine compiles: the reader reads it through,
// counts the engine's capture groups, and leaves its end in the state the engine does (a quote, a
// comment or free-spacing mode still open), which decides whether what follows it is live: a group
// after it, a backreference to a group that does not exist (which the engine refuses) and a
// bracket never closed (likewise).
// A caller that allows the reader to give up (on patterns made at random) gets false back where it
// did: such a pattern is counted at its worst instead.
bool expectReadingAgrees(const std::string& pattern, const std::string& label, bool mayGiveUp = false) {
  const std::optional<size_t> groups = engineGroups(pattern);
  if (!groups) return true;
  const ZMPPatternReading reading = readingOf(pattern);
  if (mayGiveUp && !reading.readThrough) return false;
  EXPECT_TRUE(reading.readThrough) << label;
  EXPECT_EQ(reading.captureGroups, *groups) << label;
  if (const auto withGroup = engineGroups(pattern + "(b)")) {
    EXPECT_EQ(readingOf(pattern + "(b)").captureGroups, *withGroup) << label << " + a group";
  }
  const bool liveBackreference = !engineGroups(pattern + "\\k<zz>");
  EXPECT_EQ(readingOf(pattern + "\\k<zz>").backreferences > reading.backreferences, liveBackreference)
      << label << " + a backreference";
  const bool liveBracket = !engineGroups(pattern + "[");
  EXPECT_EQ(readingOf(pattern + "[").sets > reading.sets, liveBracket) << label << " + a bracket";
  return true;
}

// Hiding places: text before (and after) a payload that a reading of the pattern could take for a
// quote, a comment or a class where the engine sees none, or the reverse. In every one the engine
// compiles the payload live.
struct HidingPlace {
  const char* name;
  const char* before;
  const char* after = "";
};
const HidingPlace kHidingPlaces[] = {
    {"nothing", ""},
    {"free-spacing comment with an open quote", "(?x)#\\Q\n"},
    {"free-spacing comment with an open comment", "(?x)#(?#\n"},
    {"free-spacing comment with a bracket", "(?x)#[\n"},
    {"free-spacing comment with a parenthesis", "(?x)#)\n"},
    {"free-spacing comment ended by a line separator", "(?x)#\\Q\xe2\x80\xa8"},
    {"free-spacing comment ended by a return", "(?x)#\\Q\r"},
    {"free-spacing comment ended by a next-line", "(?x)#\\Q\xc2\x85"},
    {"scoped free-spacing comment", "(?x:#\\Q\n", ")"},
    {"free-spacing group with the flag off inside", "(?x)(?-x:#)"},
    {"free-spacing turned off in a group", "(?x)((?-x)#)"},
    {"free-spacing on in a group, literal after it", "((?x)#\n)#"},
    {"flags together", "(?ix-s)#\\Q\n"},
    {"white space inside a comment group's opening", "(?x) ( ? # \\Q ) \\E )"},
    {"line comment before a group's question mark", "(?x)( #\n?#x)"},
    {"comment holding a quoted parenthesis", "(?#\\Q)\\E)"},
    {"comment holding a free-spacing comment", "(?x)(?#a#)\n)"},
    {"comment holding a bracket", "(?#[)"},
    {"comment holding an open quote's letters", "(?#\\)"},
    {"comment holding a control escape of its parenthesis", "(?#\\c))"},
    {"free-spacing comment group holding an escaped hash", "(?x)(?#\\#)"},
    {"quoted bracket and parenthesis", "\\Q[(#\\E"},
    {"quote ended by the first \\E", "\\Q\\\\E"},
    {"class holding a quoted bracket", "[#\\Q]\\E]"},
    {"class holding a free-spacing comment", "(?x)[a#]\n]"},
    {"class with a leading bracket", "[]\\Q]\\E]"},
    {"nested class with a leading bracket", "[a[]]]"},
    {"POSIX class", "[[:alpha:]#]"},
    {"escaped hash in free-spacing mode", "(?x)\\#"},
    {"escaped space, then a comment", "(?x)\\ #\\Q\n"},
    {"control escape taking a backslash", "\\c\\"},
    {"hidden flag group", "\\Q(?x)\\E#\\Q\\E"},
    {"open quote at the end", "", "\\Q"},
    {"open free-spacing comment at the end", "", "(?x)#\\Q"},
    {"comment with a quote at the end", "", "(?#\\Q)\\E)"},
};

// What is put behind each hiding place: a backreference that one position compares over a long
// subject, sets closed over case, and character names near the end of the engine's table.
struct Payload {
  const char* name;
  std::string pattern;
  size_t subjectLength;
};
std::vector<Payload> payloads() {
  std::string classes = "(?i)";
  for (int i = 0; i < 5; ++i) classes += "[\\p{L}\\p{N}]";
  // (Free-spacing mode would take the spaces out of the names.)
  std::string names = "(?-x)";
  for (int i = 0; i < 40; ++i) names += "\\N{VARIATION SELECTOR-256}";
  return {{"backreferences", "(a*?)\\1\\1\\1\\1x", 65536},
          {"caseless backreferences", "(?i)(a*?)\\1\\1\\1\\1x", 32768},
          {"named backreferences", "(?<n>a*?)\\k<n>\\k<n>x", 65536},
          {"caseless classes", classes, 16},
          {"character names", names, 16}};
}

std::string hidden(const HidingPlace& place, const std::string& payload) {
  return std::string(place.before) + payload + place.after;
}

// Every string literal of a program's entities.
void collectStrings(const ZMPRuntimeEntity& entity, std::set<std::string>& strings) {
  if (entity.stringValue) strings.insert(*entity.stringValue);
  for (const auto& operand : entity.value) collectStrings(operand, strings);
}

// Every string of the project's programs (the benchmark's programs, and the patterns of the
// string-method and budget tests).
std::set<std::string> projectStrings() {
  std::set<std::string> strings = {"z",
                                   "[0-9]+",
                                   "(b)(1)",
                                   "\\d",
                                   "^(a+)+$",
                                   "^(a+)+$b",
                                   "(abc)\\1",
                                   "(?i)(abc)\\1",
                                   "((a)\\2b)\\1",
                                   "(?<c>z)\\k<c>",
                                   "^(a*?)x",
                                   "(a*?)\\1x",
                                   "o[a-z]+=",
                                   "a*b",
                                   "(",
                                   "[",
                                   "a{2,1}",
                                   "\\w*+b",
                                   "(?>a*)b",
                                   "(?<=a{0,1000})b",
                                   "(?:a{1,100}){1,100}b",
                                   "\\p{Lu}",
                                   "\\X*y",
                                   "(?w)\\bz",
                                   "^(?:(a)|(b))*c"};
  const char* root = std::getenv("CORV_SOURCE_DIR");
  Error error;
  auto listings =
      ZMPProgramText::listingsFromFile(std::string(root ? root : ".") + "/bench/ScriptBench.programs", &error);
  EXPECT_TRUE(listings) << error.description();
  if (!listings) return strings;
  for (const auto& listing : *listings) {
    for (const auto& entity : listing.setup) collectStrings(entity, strings);
    for (const auto& entity : listing.event) collectStrings(entity, strings);
  }
  return strings;
}

}  // namespace

TEST(ScriptPatternReaderTest, EveryHidingPlaceLeavesThePayloadCounted) {
  for (const auto& place : kHidingPlaces) {
    for (const auto& payload : payloads()) {
      const std::string pattern = hidden(place, payload.pattern);
      const std::string label = std::string(place.name) + " / " + payload.name;
      ASSERT_TRUE(engineGroups(pattern)) << label << ": the engine compiles every case";
      const ZMPPatternReading reading = readingOf(pattern);
      const ZMPPatternReading visible = readingOf(payload.pattern);
      EXPECT_TRUE(reading.readThrough) << label;
      EXPECT_GE(reading.backreferences, visible.backreferences) << label;
      EXPECT_GE(reading.caselessBackreferences, visible.caselessBackreferences) << label;
      EXPECT_GE(reading.caselessSets, visible.caselessSets) << label;
      EXPECT_GE(reading.namedCharacters, visible.namedCharacters) << label;
      EXPECT_GE(ZMPRegularExpression::compileWork(ZMPStringFromUTF8(pattern)),
                ZMPRegularExpression::compileWork(ZMPStringFromUTF8(payload.pattern)))
          << label;
      expectReadingAgrees(pattern, label);
    }
  }
}

TEST(ScriptPatternReaderTest, EveryHiddenPayloadIsRefusedByTheBudget) {
  // Through a program: each search ends with the budget error, refused before the engine compares
  // a backreference or compiles the sets and names (so neither the clock nor the engine's own
  // limits stop it).
  for (const auto& place : kHidingPlaces) {
    for (const auto& payload : payloads()) {
      const std::string label = std::string(place.name) + " / " + payload.name;
      TestRuntime rt;
      Error error;
      rt.run({method(str(std::string(payload.subjectLength, 'a')), "search", {str(hidden(place, payload.pattern))})},
             &error);
      EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << label;
      EXPECT_FALSE(rt.manager->isOutOfTime()) << label;
    }
  }
}

TEST(ScriptPatternReaderTest, FlagsApplyWithTheirGroupsScope) {
  // Sets are closed over case only where case is ignored; a flag in a quote or a comment sets
  // nothing; a flag group's effect ends with the group it stands in.
  struct Case {
    const char* pattern;
    size_t sets, caselessSets, backreferences, caselessBackreferences;
  } cases[] = {
      {"[a]", 1, 0, 0, 0},
      {"(?i)[a]", 1, 1, 0, 0},
      {"(?i:[a])[b]", 2, 1, 0, 0},
      {"((?i)[a])[b]", 2, 1, 0, 0},
      {"(?i)(?-i)[a]", 1, 0, 0, 0},
      {"\\Q(?i)\\E[a]", 1, 0, 0, 0},
      {"(?#(?i)[a]", 1, 0, 0, 0},
      {"(?x)#(?i)\n[a]", 1, 0, 0, 0},
      {"[(?i)][a]", 2, 0, 0, 0},
      {"(?i)[a[b[:alpha:]]\\p{L}]\\P{N}", 5, 5, 0, 0},
      {"(a)\\1(?i)\\1", 0, 0, 2, 1},
      {"[\\1\\k](a)", 1, 0, 0, 0},
      {"(?x) ( a ) \\1 # \\1", 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(engineGroups(c.pattern)) << c.pattern;
    const ZMPPatternReading reading = readingOf(c.pattern);
    EXPECT_TRUE(reading.readThrough) << c.pattern;
    EXPECT_EQ(reading.sets, c.sets) << c.pattern;
    EXPECT_EQ(reading.caselessSets, c.caselessSets) << c.pattern;
    EXPECT_EQ(reading.backreferences, c.backreferences) << c.pattern;
    EXPECT_EQ(reading.caselessBackreferences, c.caselessBackreferences) << c.pattern;
  }
}

TEST(ScriptPatternReaderTest, CaselessClassesAreSizedByWhatTheyHold) {
  // Where case is ignored the engine closes each class over case, a step for every code point it
  // holds: members and ranges are counted exactly (a negated class is closed before it is negated),
  // the escapes of sets of a fixed content at their bounds, each property and POSIX class at the
  // engine's set for its name (a \P property closed before its complement, a [:^name:] one after),
  // and a class holding a complement escape, and a property the sets do not know, at every code
  // point; a class nested in another is closed again with it, the outer one holding what the inner
  // one's closing made (up to three more code points for each one, at most 4,096 more in all) and
  // a set operation the sum of its operands. ASCII's 128 code points stand for a property, the
  // same in every version of Unicode.
  constexpr size_t kAll = 0x110000;
  constexpr size_t kAsciiClosed = 128 + 3 * 128;
  const struct {
    const char* pattern;
    size_t codePoints;
  } cases[] = {
      {"[a-z]", 0},
      {"(?i)[a-z]", 26},
      {"(?i)[a-zA-Z0-9_]", 63},
      {"(?i)[^a-z]", 26},
      {"(?i)[a-]", 2},
      {"(?i)[]a]", 2},
      {"(?i)[\\t-\\r\\-]", 6},
      {"(?i)[\\x{0}\\Q-\\E\\x{10ffff}]", 3},
      {"(?ix)[ a - z # a comment\n]", 26},
      {"(?i)[\\x{10000}-\\x{10ffff}]", 0x100000},
      {"(?i)[\\Q\xf0\x90\x80\x80\\E-\\U0010ffff]", 0x100000},
      {"(?i)[\\x{0}-\\x{10ffff}\\x{0}-\\x{10ffff}]", kAll},
      {"(?i)[\\w\\d\\s]", 0x30000 + 1024 + 64},
      {"(?i:[a-z])[\\S]", 26},
      {"(?i)[\\S]", kAll},
      {"(?i)[\\N{LATIN SMALL LETTER A}-z]", kAll},
      {"(?i)[\\b]", kAll},
      {"(?i)[a-z&&[aeiou]]", 5 + (26 + 5 + 15)},
      {"(?i)[[^a]]", 1 + kAll},
      {"(?i)[[[[\\S]]]]", 4 * kAll},
      {"(?i)\\p{Any}", kAll},
      {"(?i)[\\p{Any}]", 2 * kAll},
      {"(?i)\\p{ASCII}", 128},
      {"(?i)\\P{ASCII}", 128},
      {"(?i)\\p{IsASCII}\\p{InBasicLatin}", 2 * 128},
      {"(?i)[\\p{ASCII}]", 128 + kAsciiClosed},
      {"(?i)[\\P{ASCII}]", 128 + (kAll - 128)},
      {"(?i)[\\p{ASCII}--[a-z]]", 128 + 26 + (kAsciiClosed + 26 + 3 * 26)},
      {"(?i)[:ascii:]", 128 + kAsciiClosed},
      {"(?i)[[:ascii:]]", 128 + kAsciiClosed + 4 * kAsciiClosed},
      {"(?i)[[:^ascii:]]", (kAll - 128) + kAll + kAll},
      {"(?i)\\p{na=LATIN SMALL LETTER A}", 1},
      {"(?i)\\p{javaLowerCase}", kAll},
      {"(?i)[\\p{javaLowerCase}]", 2 * kAll},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(engineGroups(c.pattern)) << c.pattern;
    const ZMPPatternReading reading = readingOf(c.pattern);
    EXPECT_TRUE(reading.readThrough) << c.pattern;
    EXPECT_EQ(reading.caselessCodePoints, c.codePoints) << c.pattern;
  }
}

TEST(ScriptPatternReaderTest, PatternsClosingMoreThanARunPaysForAreRefusedUpFront) {
  // Through a program that does nothing else: a pattern whose classes close more code points over
  // case than a run's budget pays for ends with the budget error before the engine compiles it (so
  // the clock never stops it), however many classes share the work; ordinary caseless classes, and
  // the patterns of the project's programs, compile.
  auto repeated = [](std::string text, const std::string& piece, int times) {
    while (times-- > 0) text += piece;
    return text;
  };
  struct Case {
    std::string pattern;
    bool refused;
  };
  std::vector<Case> cases = {
      {"(?i)[a-z]", false},
      {"(?i)[a-zA-Z0-9_]", false},
      {repeated("(?i)", "[a-zA-Z0-9_]", 100), false},
      {repeated("(?i)", "[^\"]*\"", 50), false},
      {"(?i)^[\\w.+-]+@[\\w-]+\\.[\\w.]+$", false},
      {"(?i)[\\S]", false},
      {"(?i)\\p{L}", false},
      {"(?i)[\\p{Any}]", true},
      {repeated("(?i)", "[\\p{Any}]", 50), true},
      {repeated("(?i)", "[\\S]", 2), true},
      {repeated("(?i)", "[\\S]", 50), true},
      {repeated("(?i)", "[\\x{10000}-\\x{10ffff}]", 2), true},
      {repeated("(?i)", "[[^a]]", 2), true},
      {"(?i)[[[[\\S]]]]", true},
      {repeated("(?ix)#\\Q\n", "[\\S]", 2), true},
  };
  // The benchmark's patterns made to be refused for the sets they close.
  const std::set<std::string> hostile = {"(?i)[\\p{Any}]", "(?i)[\\S][\\x{10000}-\\x{10ffff}]"};
  for (const std::string& pattern : projectStrings()) {
    if (pattern.size() <= 2048 && engineGroups(pattern) && !hostile.count(pattern)) cases.push_back({pattern, false});
  }
  for (const auto& c : cases) {
    ASSERT_TRUE(engineGroups(c.pattern)) << c.pattern;
    TestRuntime rt;
    Error error;
    rt.run({method(str("x"), "search", {str(c.pattern)})}, &error);
    if (c.refused) {
      EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.pattern;
      EXPECT_FALSE(rt.manager->isOutOfTime()) << c.pattern;
    } else {
      EXPECT_FALSE(ZMPHasError(&error)) << c.pattern << ": " << error.description();
    }
  }
}

TEST(ScriptPatternReaderTest, WhatTheReaderCannotFollowIsCountedAtItsWorst) {
  // Patterns the engine refuses, each cut where a reading could stop: every bracket, property,
  // name and backreference of the text is counted, case is taken as ignored and every group as
  // repeated.
  for (const char* pattern : {"(?i)[\\p{L}](?#\\1", "(?i)[\\p{L}]\\1(", "(?i)[\\p{L}]\\1[", "(?i)[\\p{L}]\\1{x}",
                              "(?i)[\\p{L}]\\1(?y)", "(?i)[\\p{L}]\\1\\p", "(?i)[\\p{L}]\\1\\"}) {
    EXPECT_FALSE(engineGroups(pattern)) << pattern;
    const ZMPPatternReading reading = readingOf(pattern);
    EXPECT_FALSE(reading.readThrough) << pattern;
    EXPECT_GE(reading.caselessSets, 2u) << pattern;
    EXPECT_GE(reading.caselessBackreferences, 1u) << pattern;
    EXPECT_GE(reading.namedCharacters, 1u) << pattern;
    EXPECT_TRUE(reading.repeatedGroup) << pattern;
  }
}

TEST(ScriptPatternReaderTest, NamesArePricedAtTheirLookup) {
  // A character name, written out or as a property's value, costs a lookup in the engine's table
  // of names; a plain property costs a set.
  const int64_t unit = ZMPRegularExpression::compileWork(u"a");
  const int64_t lookup = kZMPInstructionsPerNamedCharacter * kZMPWorkPerInstruction;
  EXPECT_GE(ZMPRegularExpression::compileWork(u"\\N{VARIATION SELECTOR-256}"), lookup);
  EXPECT_GE(ZMPRegularExpression::compileWork(u"\\p{na=VARIATION SELECTOR-256}"), lookup);
  EXPECT_GE(ZMPRegularExpression::compileWork(u"(?x)\\p { name = VARIATION SELECTOR-256 }"), lookup);
  EXPECT_LT(ZMPRegularExpression::compileWork(u"\\p{Lu}"), lookup);
  EXPECT_LT(ZMPRegularExpression::compileWork(u"\\Q\\N{VARIATION SELECTOR-256}\\E"), lookup);
  EXPECT_GT(ZMPRegularExpression::compileWork(u"\\Q\\N{VARIATION SELECTOR-256}\\E"), unit);
}

TEST(ScriptPatternReaderTest, ReadingMatchesTheEngineOnTheProjectsPatterns) {
  // Every string of the project's programs, each also after the hiding places: wherever the engine
  // compiles one, the reader reads it through to the same groups and the same end.
  const std::set<std::string> strings = projectStrings();
  size_t compiled = 0;
  for (const std::string& pattern : strings) {
    if (pattern.size() > 2048) continue;
    if (engineGroups(pattern)) ++compiled;
    expectReadingAgrees(pattern, pattern);
    for (const auto& place : kHidingPlaces)
      expectReadingAgrees(hidden(place, pattern), std::string(place.name) + " / " + pattern);
  }
  EXPECT_GE(compiled, 20u);
}

TEST(ScriptPatternReaderTest, ReadingMatchesTheEngineOnRandomPatterns) {
  // Patterns made of the pieces where a reading could part from the engine's (quotes, comments,
  // flags, classes, escapes, line ends), a fixed number from a fixed seed: wherever the engine
  // compiles one, the reader reads it to the same groups and the same end.
  const char* const pieces[] = {"(?x)",
                                "(?-x)",
                                "(?x:",
                                "(?i)",
                                "(?ix-s:",
                                "#",
                                "\\Q",
                                "\\E",
                                "(?#",
                                ")",
                                "(",
                                "[",
                                "]",
                                "[^",
                                "[:",
                                ":]",
                                "\\",
                                "\\1",
                                "\\k<n>",
                                "(?<n>",
                                "a",
                                " ",
                                "\n",
                                "\r",
                                "\xe2\x80\xa8",
                                "\\ ",
                                "\\#",
                                "*",
                                "+?",
                                "{2}",
                                "|",
                                "\\p{L}",
                                "\\N{LATIN SMALL LETTER A}",
                                "&&",
                                "--",
                                "\\x{41}",
                                "\\c",
                                "?",
                                "(?<=",
                                "(?:",
                                "\xe2\x80\xa9",
                                "\xc2\x85",
                                "\t",
                                "(?w)",
                                "\\0",
                                "{",
                                "}",
                                ",",
                                "(?!",
                                "(?>",
                                "[[:alpha:]]",
                                "\\p{na=LATIN SMALL LETTER A}",
                                "\\u0041",
                                "\\x4",
                                "\\0101",
                                "(?d-m)",
                                "\\Qa\\E",
                                "\\b",
                                "[a-z]",
                                "(?i:"};
  std::mt19937 random(20261217);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  size_t compiled = 0, unread = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string pattern;
    for (int n = length(random); n > 0; --n) pattern += pieces[piece(random)];
    if (engineGroups(pattern)) ++compiled;
    if (!expectReadingAgrees(pattern, pattern, true)) ++unread;
  }
  // The reader gives up only on rare forms (braces after a range's dash holding more than a
  // name), which it then counts at their worst.
  EXPECT_GE(compiled, 400u);
  EXPECT_LE(unread * 100, compiled) << unread << " of " << compiled;
}

}  // namespace script_test::pattern_reader_test
