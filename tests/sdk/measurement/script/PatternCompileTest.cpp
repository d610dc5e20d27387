// What a run pays to compile a pattern, against what the regular-expression engine spends on it: the
// costliest pattern of each shape a run can pay for is one the engine compiled in a few
// milliseconds, a pattern the engine took a tenth of a second or more for is refused before it
// compiles, and the ordinary patterns users write (caseless ones with properties among them)
// compile and match as the engine has them.
#include <chrono>
#include <cstdint>
#include <string>

#include "ScriptTestSupport.h"
#include "platform/foundation/RegularExpression.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPPatternReader.h"
#include "sdk/measurement/script/ZMPRegularExpression.h"
#include "sdk/measurement/script/ZMPText.h"
#include "tests/support/ZMPPatternShapes.h"

namespace script_test::pattern_compile_test {

namespace {

constexpr int64_t kBudgetWork = kZMPInstructionBudget * kZMPWorkPerInstruction;

int64_t compileWork(const std::string& pattern) {
  return ZMPRegularExpression::compileWork(ZMPStringFromUTF8(pattern));
}

const ZMPPatternShape& shapeNamed(const std::string& name) {
  for (const auto& shape : ZMPPatternShapes()) {
    if (shape.name == name) return shape;
  }
  ADD_FAILURE() << "no shape " << name;
  return ZMPPatternShapes().front();
}

// The engine's first match of pattern in subject, as the runtime's match answers it: the matched
// text, or "null".
std::string engineMatch(const std::string& pattern, const std::string& subject) {
  auto compiled = RegularExpression::regularExpressionWithPattern(pattern, 0);
  if (!compiled) return "(refused)";
  const ZMPString text = ZMPStringFromUTF8(subject);
  const auto match = compiled->firstMatchInString(std::u16string_view(text));
  if (!match) return "null";
  return ZMPUTF8FromString(text.substr(match->range().location, match->range().length));
}

}  // namespace

TEST(ScriptPatternCompileTest, TheCostliestPatternOfEachShapeARunPaysForIsOneTheEngineCompilesQuickly) {
  // For each shape: the most pieces a whole run's budget pays for are no more than the engine
  // compiled in 10 ms of CPU, well within an event's 50 ms on a loaded machine; and where the
  // engine took 100 ms or more, the pattern costs more than a run's budget, so a run refuses it
  // before the engine starts (the engine's compile cannot be stopped).
  for (const auto& shape : ZMPPatternShapes()) {
    const size_t payable = ZMPLargestPayableCount(shape);
    EXPECT_LE(payable, shape.tenMillisecondCount) << shape.name;
    EXPECT_GE(payable, 1u) << shape.name;
    if (shape.slowCount > 0) {
      EXPECT_GT(compileWork(ZMPShapePattern(shape, shape.slowCount)), kBudgetWork) << shape.name;
    }
  }
}

TEST(ScriptPatternCompileTest, PatternsBuiltByDoublingAreRefusedBeforeTheEngineCompilesThem) {
  // A program doubles a short pattern on every round and searches with it, each one new to the
  // engine: the budget refuses the first one it cannot pay for, before the engine compiles it, so
  // that the run ends with the budget error and not at its CPU deadline after a compile of seconds.
  // (The b in front of each search makes its match fail at once.)
  for (const char* name : {"possessive star", "lookbehind", "plus", "starred groups nested 32 deep",
                           "counted possessive", "caseless letters"}) {
    const ZMPPatternShape& shape = shapeNamed(name);
    TestRuntime rt;
    rt.manager->resetInstructionCount();
    Error error;
    rt.run({declare("p"), assign("p", str(ZMPShapePattern(shape, 1))),
            stmt("42", {ZMPBoolean(true), assign("p", stmt("0", {readVar("p"), readVar("p")})), ZMPBoolean(false),
                        list({method(str("x"), "search", {stmt("0", {str("b"), readVar("p")})})})})},
           &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << name << ": " << error.description();
    EXPECT_FALSE(rt.manager->isOutOfTime()) << name;
    // The pattern refused is the first the budget could not pay for: its compile, or a tick of its
    // match, whose states each copy a frame that grows with the groups.
    const std::string refused = "b" + text(rt.globalScope->valueForName(u"p"));
    EXPECT_TRUE(compileWork(refused) > kBudgetWork / 2 ||
                ZMPRegularExpression::positionWork(ZMPStringFromUTF8(refused), 1) >
                    kBudgetWork / kZMPRegularExpressionPositionShare)
        << name;
  }
}

TEST(ScriptPatternCompileTest, OrdinaryPatternsCompileAndMatchAsTheEngineDoes) {
  // Patterns users write for names, keywords, scripts and dates, with properties, POSIX classes and
  // set operations, caseless and not: each compiles within a run's budget, and match and search
  // answer what the engine finds.
  const struct {
    const char* pattern;
    const char* subject;
  } cases[] = {
      {"(?i)\\p{L}+\\s\\p{L}+", "  Zoë Ångström!"},
      {"(?i)^[\\p{L} .'-]+$", "Jean-Luc O'Neill Jr."},
      {"(?i)[^\\p{L}\\p{N}]", "Ünïcode123 rocks"},
      {"(?i)[[:alpha:]]+", "123 Straße 9"},
      {"(?i)(?:\\p{Lu}|\\p{Ll})", "42 x"},
      {"(?i)^\\p{Lu}\\p{Ll}+(?:[ -]\\p{Lu}\\p{Ll}+)*$", "Anne-Marie Dupont"},
      {"(?i)[\\p{L}\\p{N}_]{3,32}", "@user_42!"},
      {"(?i)[\\p{L}--[aeiou]]+", "queue strengths"},
      {"(?i)[[:upper:][:digit:]]+", "ref: AB12cd"},
      {"(?i)\\p{Greek}+", "alpha ΑΛΦΑ beta"},
      {"(?i)[\\p{Cyrillic}\\s]+", "say Привет мир"},
      {"(?i)\\p{Script=Latin}+", "東京 Tokyo"},
      {"(?i)\\b(?:error|warn(?:ing)?|fail(?:ed|ure)?)\\b", "Upload FAILED after 3 tries"},
      {"(?i)^(?:mr|mrs|ms|dr)\\.?\\s+\\p{L}+", "DR. Müller"},
      {"(?i)^[\\w.+-]+@[\\w-]+\\.[\\w.]+$", "Some.One+tag@Example.co.uk"},
      {"\\p{Han}+", "東京 Tokyo"},
      {"[\\p{L}\\p{M}]+", "Crème brûlée"},
      {"[[:digit:]]{4}-[[:digit:]]{2}-[[:digit:]]{2}", "on 2024-05-01 at noon"},
      {"[[:punct:]]+", "hello, world!!"},
      {"^\\d{1,3}(?:,\\d{3})*(?:\\.\\d+)?$", "1,234,567.89"},
      {"(?i)\\p{IsL}\\p{InBasicLatin}", "éa"},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    rt.manager->resetInstructionCount();
    Error error;
    ZMPValueRef matched = rt.run({method(str(c.subject), "match", {str(c.pattern)})}, &error);
    ASSERT_FALSE(ZMPHasError(&error)) << c.pattern << ": " << error.description();
    EXPECT_EQ(text(matched), engineMatch(c.pattern, c.subject)) << c.pattern;
    EXPECT_NE(engineMatch(c.pattern, c.subject), "null") << c.pattern << ": the subject holds a match";
    const ZMPValueRef found = rt.run({method(str(c.subject), "search", {str(c.pattern)})}, &error);
    ASSERT_FALSE(ZMPHasError(&error)) << c.pattern << ": " << error.description();
    auto compiled = RegularExpression::regularExpressionWithPattern(c.pattern, 0);
    ASSERT_TRUE(compiled) << c.pattern;
    const ZMPString subject = ZMPStringFromUTF8(c.subject);
    const auto match = compiled->firstMatchInString(std::u16string_view(subject));
    EXPECT_EQ(text(found), std::to_string(match ? static_cast<long long>(match->range().location) : -1LL)) << c.pattern;
    // Each leaves at least a quarter of a run's budget to the program.
    EXPECT_LT(compileWork(c.pattern), kBudgetWork * 3 / 4) << c.pattern;
  }
}

TEST(ScriptPatternCompileTest, QuantifiersAndLookaroundsAreCountedByKind) {
  // Each kind costs the compile its own pass over the program; quotes, comments, classes and other
  // groups hold none.
  const struct {
    const char* pattern;
    size_t counted, possessive, group, plain, lookarounds;
  } cases[] = {
      {"a*b+c?d*?e+?", 0, 0, 0, 5, 0},
      {"a*+b++c?+", 0, 3, 0, 0, 0},
      {"a{2}b{2,}c{2,5}?d{3}+(ab){2}", 5, 0, 0, 0, 0},
      {"(ab)*(?:c)+?(d)?(?<n>e)*+", 0, 1, 3, 0, 0},
      {"(?=a)(?!b)(?<=c)(?<!d)(?<n>e)(?>f)(?:g)", 0, 0, 0, 0, 4},
      {"\\Q*+{2}(?=\\E(?#(?=a*+{2})[*+?{]\\*", 0, 0, 0, 0, 0},
      {"(?x)a # *+ (?=b)\n c+", 0, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(RegularExpression::regularExpressionWithPattern(c.pattern, 0)) << c.pattern;
    const ZMPPatternReading reading = ZMPReadPattern(ZMPStringFromUTF8(c.pattern));
    EXPECT_TRUE(reading.readThrough) << c.pattern;
    EXPECT_EQ(reading.countedQuantifiers, c.counted) << c.pattern;
    EXPECT_EQ(reading.possessiveQuantifiers, c.possessive) << c.pattern;
    EXPECT_EQ(reading.groupQuantifiers, c.group) << c.pattern;
    EXPECT_EQ(reading.quantifiers, c.plain) << c.pattern;
    EXPECT_EQ(reading.lookarounds, c.lookarounds) << c.pattern;
  }
}

TEST(ScriptPatternCompileTest, ACompileStartsOnlyWithTheCpuTimeItNeedsLeft) {
  // The engine's compile cannot be stopped: a pattern whose price is a share of the run's budget
  // compiles only while that share of the run's CPU time is left. With half the time spent, one
  // priced at three quarters of the budget is refused with the budget error (the run is not out of
  // time yet); a cheap one compiles; and the costly one compiles in a fresh run.
  const std::string costly = "(?i)\\p{Any}";
  const int64_t work = compileWork(costly);
  ASSERT_GT(work, kBudgetWork * 6 / 10);
  ASSERT_LT(work, kBudgetWork * 9 / 10);
  TestRuntime rt;
  rt.manager->setCpuTimeLimit(100'000'000);
  rt.manager->resetInstructionCount();
  ZMPObjectManager::Activation activation(rt.manager.get());
  // Half the run's CPU time, spent by the test itself (bounded: a minute of wall time).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  volatile uint64_t spin = 0;
  while (rt.manager->cpuTimeUsed() < rt.manager->cpuTimeLimit() / 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited a minute for 50 ms of CPU time";
    for (int i = 0; i < 100000; ++i) spin = spin + 1;
  }
  Error error;
  rt.run({method(str("x"), "search", {str(costly)})}, &error);
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << error.description();
  EXPECT_FALSE(rt.manager->isOutOfTime());
  rt.run({method(str("x"), "search", {str("(?i)[a-z]")})});
  rt.manager->resetInstructionCount();
  rt.run({method(str("x"), "search", {str(costly)})});
}

}  // namespace script_test::pattern_compile_test
