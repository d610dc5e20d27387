// The run budget against hostile programs: work that grows with data and memory that programs
// make are charged, so that a run stops after a bounded amount of either.
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPMarker.h"
#include "sdk/measurement/script/ZMPObjectValue.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"
#include "sdk/measurement/script/ZMPText.h"
#include "tests/support/ZMPListingHost.h"
#include "tests/support/ZMPProgramText.h"

namespace script_test::budget_test {

namespace {
ZMPValueRef a() { return readVar("a"); }
// function (parameters) {} as an expression.
ZMPValueRef emptyFunction(std::initializer_list<const char*> parameters) {
  ZMPValueArray names;
  for (const char* p : parameters) names.push_back(str(p));
  return stmt("51", {str(""), stmt("7", names)});
}
// n = 0; setup; while (true) { body; n = n + 1 }
ZMPValueArray countedLoop(ZMPValueArray setup, ZMPValueRef body) {
  ZMPValueArray program{declare("n"), assign("n", num(0))};
  program.insert(program.end(), setup.begin(), setup.end());
  program.push_back(stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false),
                                list({body, assign("n", stmt("0", {readVar("n"), num(1)}))})}));
  return program;
}
// a = []; a[length - 1] = 1: one element and many holes. An array at the slot bound costs more than
// a run's budget in that one statement; this many slots leave a run most of its budget to walk them.
constexpr size_t kLongSparseArray = 65535;
ZMPValueArray sparseArray(size_t length) {
  return {declare("a"), assign("a", stmt("7")), stmt("43", {a(), num(double(length) - 1), num(1)})};
}
double rounds(TestRuntime& rt) {
  Error error;
  return rt.globalScope->valueForName(u"n")->doubleValueOrError(&error);
}
}  // namespace

TEST(ScriptBudgetTest, WorkThatGrowsWithDataUsesUpTheBudget) {
  // Each body costs little in statements but much in data. Charged in proportion, the budget
  // stops the loop after a few rounds; uncharged, it would run tens of thousands of them.
  const std::string longName(1 << 18, 'k');
  std::string commas;
  for (int i = 0; i < 100000; ++i) commas += "a,";
  std::string letters(1 << 17, 'x');
  std::string composed;
  for (int i = 0; i < 1 << 16; ++i) composed += "\xC3\xA9";
  struct Case {
    const char* name;
    ZMPValueArray setup;
    ZMPValueRef body;
    double maximumRounds;
    // At least this many rounds: a setup that fits in the run leaves the loop's body to the budget.
    double minimumRounds = 0;
  } cases[] = {
      {"for-in over a long sparse array", sparseArray(kLongSparseArray), stmt("55", {str("k"), a(), list({})}), 16, 1},
      {"forEach over a long sparse array", sparseArray(kLongSparseArray), method(a(), "forEach", {emptyFunction({})}),
       16, 1},
      {"reduce over a long sparse array", sparseArray(kLongSparseArray),
       method(a(), "reduce", {emptyFunction({"x", "y"}), num(0)}), 16, 1},
      {"indexOf over a long sparse array", sparseArray(kLongSparseArray), method(a(), "indexOf", {num(2)}), 16, 1},
      {"join of a long sparse array", sparseArray(kLongSparseArray), method(a(), "join"), 16, 1},
      {"long property names",
       {declare("o"), assign("o", stmt("8"))},
       stmt("43", {readVar("o"), str(longName), num(1)}),
       1000},
      {"long variable names", {declare(longName)}, readVar(longName), 1000},
      {"sort of a long array",
       {declare("a"), assign("a", method(str(letters), "split", {str("")}))},
       method(a(), "sort"),
       16},
      {"split into many pieces", {}, method(str(commas), "split", {str(",")}), 16},
      {"canonical search of a long text", {}, method(str(letters), "indexOf", {str("y")}), 2000},
      {"canonical search of a long composed text", {}, method(str(composed), "indexOf", {str("y")}), 20},
      {"catastrophic regular expression", {}, method(str(std::string(28, 'a') + "!"), "match", {str("^(a+)+$")}), 0},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    Error error;
    rt.run(countedLoop(c.setup, c.body), &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
    EXPECT_LE(rounds(rt), c.maximumRounds) << c.name;
    EXPECT_GE(rounds(rt), c.minimumRounds) << c.name;
  }
}

TEST(ScriptBudgetTest, AllocationLimitIsASettingWithinBounds) {
  ZMPObjectManager manager;
  EXPECT_EQ(manager.allocationLimit(), kZMPDefaultRunAllocation);
  EXPECT_GE(kZMPDefaultRunAllocation, size_t(32) << 20);
  EXPECT_LE(kZMPDefaultRunAllocation, size_t(64) << 20);
  manager.setAllocationLimit(0);
  EXPECT_EQ(manager.allocationLimit(), kZMPMinimumRunAllocation);
  manager.setAllocationLimit(size_t(1) << 40);
  EXPECT_EQ(manager.allocationLimit(), kZMPMaximumRunAllocation);

  // keep = []; while (true) keep.push(text.split("")): each round keeps five hundred new
  // strings. The strings, not the statements, end the run, and a limit twice as high keeps about
  // twice as many rounds.
  auto roundsWithLimit = [](size_t limit) {
    TestRuntime rt;
    rt.manager->setAllocationLimit(limit);
    Error error;
    rt.run(countedLoop({declare("keep"), assign("keep", stmt("7"))},
                       method(readVar("keep"), "push", {method(str(std::string(500, 'x')), "split", {str("")})})),
           &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
    EXPECT_LT(rt.manager->instructionCount(), kZMPInstructionBudget);
    EXPECT_GT(rt.manager->allocatedBytes(), limit);
    return rounds(rt);
  };
  double small = roundsWithLimit(size_t(1) << 20), large = roundsWithLimit(size_t(2) << 20);
  EXPECT_GT(small, 10);
  EXPECT_NEAR(large / small, 2.0, 0.2);
  // Each kept one-letter string counts at least what the allocator spends on it (object, control
  // block and header: well over 64 bytes), so 1 MiB holds fewer than 32 rounds of 500.
  EXPECT_LT(small, 1.0 * 1024 * 1024 / (500 * 64));
}

TEST(ScriptBudgetTest, CpuDeadlineStopsWhatTheWorkUnitsUnderprice) {
  // With a deadline of one millisecond every program below is priced far too low: the units would
  // let each run for tens of milliseconds. The clock stops each, with the budget error stated as a
  // time, long before the units are used up: between statements and inside one regular-expression
  // match. (Long text copies are now priced at what their fresh memory costs, so the units stop
  // them as soon as the clock would, and which comes first depends on the machine.)
  // A search that backtracks through many ticks of the engine, each far longer than the clock's
  // share of a millisecond.
  const std::string nearMiss = std::string(28, 'a') + "!";
  struct Case {
    const char* name;
    ZMPValueArray setup;
    ZMPValueRef body;
  } cases[] = {
      {"counting loop", {}, assign("n", readVar("n"))},
      {"a match that backtracks", {}, method(str(nearMiss), "search", {str("^(a+)+$")})},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    rt.manager->setCpuTimeLimit(1'000'000);
    rt.manager->resetInstructionCount();
    Error error;
    rt.run(countedLoop(c.setup, c.body), &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
    EXPECT_NE(error.description().find("CPU time"), std::string::npos) << c.name << ": " << error.description();
    EXPECT_TRUE(rt.manager->isOutOfTime()) << c.name;
    EXPECT_GE(rt.manager->cpuTimeUsed(), rt.manager->cpuTimeLimit()) << c.name;
    EXPECT_LT(rt.manager->instructionCount(), kZMPInstructionBudget) << c.name;
    // Once out of time, the run stays out of time until the next reset.
    Error again;
    EXPECT_FALSE(rt.manager->incrementInstructionCounter(&again));
    EXPECT_EQ(again.code(), kZMPErrorBudgetExhausted);
    rt.manager->resetInstructionCount();
    EXPECT_FALSE(rt.manager->isOutOfTime()) << c.name;
  }
}

TEST(ScriptBudgetTest, BackreferencesMatchShortSubjectsAndLongOnesAreRefused) {
  // The engine compares a backreference in one step however long the captured text, so a match
  // is charged by the subject's length and refused before it starts when one step of the engine's
  // could cost more than a share of a run: plain, ignoring case, nested, named.
  expectProgramText("plain", {method(str("xabcabcy"), "match", {str("(abc)\\1")})}, "abcabc");
  expectProgramText("ignoring case", {method(str("xAbCaBc"), "search", {str("(?i)(abc)\\1")})}, "1");
  expectProgramText("nested", {method(str("aabaabaab"), "match", {str("((a)\\2b)\\1")})}, "aabaab");
  expectProgramText("named", {method(str("--zz--"), "search", {str("(?<c>z)\\k<c>")})}, "2");
  // A bracket that opens no class (quoted, in a comment, in a free-spacing comment) must not hide
  // what follows it from the charge: the subjects start with one, so that each match would run.
  struct Case {
    const char* name;
    size_t length;
    const char* pattern;
    const char* prefix = "";
  } refused[] = {
      {"plain", 65536, "^(a*?)\\1\\1\\1\\1\\1\\1\\1\\1x"},
      {"ignoring case", 32768, "(?i)^(a*?)\\1\\1\\1\\1x"},
      {"nested", 65536, "^((a*?)\\2)\\1\\1x"},
      {"after a quoted bracket", 65536, "^\\Q[\\E(a*?)\\1\\1\\1\\1x", "["},
      {"after a bracket in a comment", 65536, "(?#[)^(a*?)\\1\\1\\1\\1x"},
      {"after a bracket in a free-spacing comment", 65536, "(?x)#[\n^(a*?)\\1\\1\\1\\1x"},
      {"ignoring case after a quoted bracket", 1000, "^\\Q[\\E(?i)(a*?)\\1\\1\\1\\1x", "["},
  };
  for (const auto& c : refused) {
    TestRuntime rt;
    Error error;
    rt.run({method(str(c.prefix + std::string(c.length, 'a')), "search", {str(c.pattern)})}, &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
    // Refused up front, before the engine's first step: nothing near the budget was spent.
    EXPECT_LT(rt.manager->instructionCount(), 1000) << c.name;
    EXPECT_FALSE(rt.manager->isOutOfTime()) << c.name;
  }
  // The same patterns without a backreference run on the long subject.
  expectProgramText("no backreference", {method(str(std::string(65536, 'a') + "x"), "search", {str("^(a*?)x")})}, "0");
}

TEST(ScriptBudgetTest, AnUnanchoredBackreferenceSearchPaysAtEveryPosition) {
  // A subject short enough to be matched, searched without an anchor: at every position the
  // engine compares captures of every length again, within steps no tick counts. Charged once for
  // the subject, the search ran into the engine's tick limit (or the clock) with the budget
  // largely unspent; charged at every position it moves on to, the budget itself ends it.
  TestRuntime rt;
  Error error;
  rt.run({method(str(std::string(1200, 'a')), "search", {str("(a*?)\\1x")})}, &error);
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  EXPECT_FALSE(rt.manager->withinBudget()) << rt.manager->instructionCount();
  EXPECT_FALSE(rt.manager->isOutOfTime());
}

TEST(ScriptBudgetTest, PatternsOfThousandsOfGroupsAreRefusedBeforeTheEngineStarts) {
  // Every state the engine saves copies its whole frame, three words for each capture group, and
  // it stops a match only between ticks of ten thousand states: a pattern of ten thousand groups
  // before ten thousand alternatives that each save a state took 164 ms in one tick on one letter.
  // Such a match is refused before the engine compiles or starts it; one of forty groups runs.
  std::string groups40;
  for (int i = 0; i < 40; ++i) groups40 += "(\\w)";
  expectProgramText("forty groups", {method(str(std::string(40, 'q') + "!"), "search", {str(groups40 + "!")})}, "0");
  auto repeated = [](const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  std::string named;
  for (int i = 0; i < 1000; ++i) named += "(?<g" + std::to_string(i) + ">)";
  const struct {
    const char* name;
    std::string pattern;
  } refused[] = {
      {"capture groups", repeated("()", 10000) + "(?:" + repeated("bx|", 10000) + "c)"},
      {"named groups", named + "(?:" + repeated("bx|", 1000) + "c)"},
  };
  for (const auto& c : refused) {
    TestRuntime rt;
    rt.manager->resetInstructionCount();
    Error error;
    rt.run({method(str("b"), "search", {str(c.pattern)})}, &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
    EXPECT_LT(rt.manager->instructionCount(), 1000) << c.name;
    EXPECT_FALSE(rt.manager->isOutOfTime()) << c.name;
  }
}

namespace {
// The program's statements, read from their text form.
std::vector<ZMPRuntimeEntity> entities(const std::string& text) {
  Error error;
  auto read = ZMPProgramText::entitiesFromText(text, &error);
  EXPECT_TRUE(read.has_value()) << text << ": " << error.description();
  return read ? std::move(*read) : std::vector<ZMPRuntimeEntity>();
}
}  // namespace

TEST(ScriptBudgetTest, CpuDeadlineStopsOneLongOperationFromInside) {
  // Each case is one operation that runs long, set up under the ordinary deadline and then run
  // with no CPU time at all: its work units are far below the budget, so only the clock can stop
  // it, and since no statement follows it, only a look at the clock inside the operation (or in
  // the charge that precedes it) can. It fails with the budget error stated as a time.
  const std::string letters = "\"x\"**200000";
  struct Case {
    const char* name;
    std::string setup;
    std::string statement;
  } cases[] = {
      {"copy of a long text", "(41 \"s\") (3 \"s\" " + letters + ")", "(3 \"s\" (0 $s $s))"},
      {"concat of a long array", "(41 \"a\") (3 \"a\" (2 \"x\"**10000 \"split\" [\"\"]))",
       "(3 \"a\" (2 $a \"concat\" [$a]))"},
      {"a long text literal converted", "(41 \"s\")", "(3 \"s\" \"x\"*200000)"},
      {"a long function body converted", "(41 \"f\")", "(3 \"f\" (51 \"\" [] (44)*20000))"},
      {"an array extended by forty thousand holes", "(41 \"a\") (3 \"a\" [])", "(43 $a 39999 1)"},
      {"a match that backtracks below the engine's first tick", "", "(2 \"aaaaaaaaaaaa!\" \"match\" [\"^(a+)+$\"])"},
  };
  for (const auto& c : cases) {
    ZMPRuntime runtime;
    Error error;
    for (const auto& statement : entities(c.setup)) runtime.executeStatement(statement, &error);
    ASSERT_FALSE(ZMPHasError(&error)) << c.name << ": " << error.description();
    ZMPObjectManager& manager = runtime.objectManager();
    manager.setCpuTimeLimit(0);
    manager.resetInstructionCount();
    runtime.executeStatements(entities(c.statement), &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
    EXPECT_NE(error.description().find("CPU time"), std::string::npos) << c.name << ": " << error.description();
    EXPECT_LT(manager.instructionCount(), kZMPInstructionBudget / 2) << c.name;
  }

  // Host data handed to a program: a long text is converted a chunk at a time.
  ZMPRuntime runtime;
  ZMPObjectManager& manager = runtime.objectManager();
  manager.setCpuTimeLimit(0);
  manager.resetInstructionCount();
  ZMPObjectManager::Activation activation(&manager);
  Error error;
  const Value data(Value::Array{Value(std::string(200000, 'x'))});
  ZMPRuntimeEntityConverter::runtimeValueFromNSObject(data, runtime.globalScope(), &error);
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  EXPECT_NE(error.description().find("CPU time"), std::string::npos) << error.description();
}

TEST(ScriptBudgetTest, CpuDeadlineStopsAnEventWithAMillionUnitName) {
  // An edit callback that renames a logged event whose name is a million code units long (it reads
  // the name and appends to it), run with no CPU time at all: copying the event and converting its name are priced far
  // below the budget, so only the clock can stop the event. It fails with the budget error stated
  // as a time, and the event keeps its name.
  Error error;
  auto listings = ZMPProgramText::listingsFromText("(program \"name\" (expect 0) (event (2 $event \"setEventName\" [(0 "
                                                   "(2 $event \"getEventName\" []) \"!\")]) (36 1)))",
                                                   &error);
  ASSERT_TRUE(listings && listings->size() == 1) << error.description();
  ZMPListingHost host(listings->front());
  ASSERT_FALSE(ZMPHasError(&(error = host.handleEvent()))) << error.description();
  ZMPObjectManager& manager = host.runtime().objectManager();
  manager.setCpuTimeLimit(0);
  const std::string name(size_t(1) << 20, 'n');
  EXPECT_FALSE(host.editing().handleEvent(ZMPEvent(name, 0, {}), &error));
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  EXPECT_NE(error.description().find("CPU time"), std::string::npos) << error.description();
  EXPECT_LT(manager.instructionCount(), kZMPInstructionBudget / 2);
  EXPECT_EQ(host.editing().eventContext().outputEvent().name(), name);
}

TEST(ScriptBudgetTest, CollectionOutOfTimeFreesNothingAndRunsFirstInTheNextRun) {
  // keep holds ten thousand maps; a map that holds itself is dropped beside them (only a
  // collection frees it).
  ZMPRuntime runtime;
  Error error;
  runtime.executeStatements(entities("(41 \"keep\" \"c\") (3 \"keep\" (2 (2 \"x\"**10000 \"split\" [\"\"]) \"map\" "
                                     "[(51 \"\" [] (36 (8)))])) (3 \"c\" (8)) (43 $c \"self\" $c) (3 \"c\" 0)"),
                            &error);
  ASSERT_FALSE(ZMPHasError(&error)) << error.description();
  ZMPObjectManager& manager = runtime.objectManager();
  const size_t tracked = manager.trackedObjects().size();

  // Without time left, the collection stops while marking: nothing is freed, and it waits.
  manager.setCpuTimeLimit(0);
  manager.setCollectionCpuTimeLimit(0);
  EXPECT_FALSE(manager.collectGarbage());
  EXPECT_TRUE(manager.collectionPending());
  EXPECT_EQ(manager.trackedObjects().size(), tracked);

  // The next run collects first, within its own time: with none, the run is over before it starts.
  manager.resetInstructionCount();
  EXPECT_TRUE(manager.collectionPending());
  EXPECT_TRUE(manager.isOutOfTime());
  Error spent;
  EXPECT_FALSE(manager.incrementInstructionCounter(&spent));
  EXPECT_NE(spent.description().find("CPU time"), std::string::npos) << spent.description();

  // With its time, the collection finishes, frees the dropped map and keeps every other.
  manager.setCpuTimeLimit(kZMPRunCpuTimeNanoseconds);
  manager.resetInstructionCount();
  EXPECT_FALSE(manager.collectionPending());
  EXPECT_FALSE(manager.isOutOfTime());
  EXPECT_LT(manager.trackedObjects().size(), tracked);
  EXPECT_GE(manager.trackedObjects().size(), size_t(10000));
  EXPECT_EQ(runtime.executeStatements(entities("(16 $keep \"length\")"), &error)->doubleValueOrError(&error), 10000);
  EXPECT_FALSE(ZMPHasError(&error)) << error.description();
}

TEST(ScriptBudgetTest, WhatARunDropsPastItsTimeIsFreedLaterUnderAClock) {
  // An array of ten thousand maps, held only from here once the program drops it.
  ZMPRuntime runtime;
  Error error;
  runtime.executeStatements(entities("(41 \"keep\") (3 \"keep\" (2 (2 \"x\"**10000 \"split\" [\"\"]) \"map\" "
                                     "[(51 \"\" [] (36 (8)))]))"),
                            &error);
  ASSERT_FALSE(ZMPHasError(&error)) << error.description();
  ZMPObjectManager& manager = runtime.objectManager();
  manager.collectGarbage();
  ZMPValueRef kept = runtime.globalScope()->valueForName(u"keep");
  ASSERT_EQ(kept->kind(), ZMPValueKind::Array);
  std::weak_ptr<ZMPRuntimeValue> first = static_cast<ZMPArrayValue&>(*kept).allElements().front();
  runtime.executeStatements(entities("(3 \"keep\" 0)"), &error);

  // A run out of time drops the array: its maps are put off, not freed.
  manager.setCpuTimeLimit(0);
  manager.setCollectionCpuTimeLimit(0);
  manager.resetInstructionCount();
  {
    ZMPObjectManager::Activation activation(&manager);
    EXPECT_FALSE(ZMPObjectManager::checkTime(nullptr));
    kept.reset();
  }
  EXPECT_FALSE(first.expired());
  EXPECT_GE(manager.deferredReleases(), size_t(9000));

  // A collection without time frees a chunk at most, and the next run counts all the memory the
  // last one ended with.
  const size_t ended = manager.allocatedBytes();
  manager.collectGarbage();
  EXPECT_GT(manager.deferredReleases(), size_t(0));
  EXPECT_GE(manager.retainedBytes(), ended);

  // A run with its time frees the rest first.
  manager.setCpuTimeLimit(kZMPRunCpuTimeNanoseconds);
  manager.setCollectionCpuTimeLimit(kZMPCollectionCpuTimeNanoseconds);
  manager.resetInstructionCount();
  EXPECT_EQ(manager.deferredReleases(), size_t(0));
  EXPECT_TRUE(first.expired());
  EXPECT_FALSE(manager.isOutOfTime());
  manager.collectGarbage();
  EXPECT_LT(manager.retainedBytes(), ended);
}

TEST(ScriptBudgetTest, AMarkPassStopsInsideOneObjectWithManyReferences) {
  // One map and one array each referencing many different values: the pass's deadline, asked
  // every few thousand references pushed, stops the pass inside the object (which pushes no more
  // of its references), so that no one object is a step longer than a chunk of the collection.
  constexpr size_t kReferences = 100000;
  ZMPValueRef map = ZMPObjectManager::mapValueWithScope(nullptr);
  ZMPValueArray elements;
  for (size_t i = 0; i < kReferences; ++i) {
    static_cast<ZMPObjectValue&>(*map).setValueForProperty(num(double(i)), u"k" + ZMPStringFromDouble(double(i)));
    elements.push_back(num(double(i)));
  }
  ZMPValueRef array = ZMPObjectManager::arrayValueWithArray(std::move(elements), nullptr);
  for (const ZMPValueRef& object : {map, array}) {
    int asks = 0;
    ZMPMarker marker(ZMPObjectManager::nextMarkPass());
    marker.setDeadline(
        [](void* context) {
          ++*static_cast<int*>(context);
          return true;
        },
        &asks);
    marker.push(object.get());
    EXPECT_FALSE(marker.drain(kReferences));
    EXPECT_TRUE(marker.stopped());
    // Asked once: the object stopped pushing when the first answer came.
    EXPECT_EQ(asks, 1);
    EXPECT_LT(marker.visits(), size_t(2));
  }
}

TEST(ScriptBudgetTest, SplitsThatCannotBeMadeFailBeforeTheFirstPiece) {
  // A split counts its pieces before it makes any: one into more pieces than an array holds, or
  // than the run can pay for, fails with code 18 having made nothing: no memory is tallied beyond
  // the text it was given.
  struct Case {
    const char* name;
    std::string text;
    const char* separator;
    int64_t instructionLimit;
  } cases[] = {
      {"one piece per code unit, one past the array bound", std::string(kZMPMaximumArrayLength + 1, 'x'), "",
       kZMPInstructionBudget},
      {"one separator per code unit, one piece past the array bound", std::string(kZMPMaximumArrayLength, ','), ",",
       kZMPInstructionBudget},
      {"more pieces than the run can pay for", std::string(100000, ','), ",", 50000},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    rt.manager->setInstructionLimit(c.instructionLimit);
    rt.manager->resetInstructionCount();
    ZMPValueRef text = str(c.text);
    const size_t before = rt.manager->allocatedBytes();
    Error error;
    rt.run({method(text, "split", {str(c.separator)})}, &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
    EXPECT_LT(rt.manager->allocatedBytes() - before, size_t(64) << 10) << c.name;
  }
}

TEST(ScriptBudgetTest, ShortMatchesCostTheirPositionsNotATick) {
  // A match that ends before the engine's first tick costs the positions it tried and the few steps
  // its pattern may take there, so that a program may match a short pattern thousands of times in
  // one event; the ticks of a long match are charged as they come, and one that runs out of ticks
  // fails with code 18.
  const ZMPValueArray manyShortMatches =
      countedLoop({}, method(str("key=value; other=thing"), "search", {str("o[a-z]+=")}));
  TestRuntime rt;
  Error error;
  rt.run(manyShortMatches, &error);
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  EXPECT_GT(rounds(rt), 2000);

  TestRuntime slow;
  Error stopped;
  slow.run({method(str(std::string(16384, 'a')), "search", {str("a*b")})}, &stopped);
  EXPECT_EQ(stopped.code(), kZMPErrorBudgetExhausted);
  EXPECT_GE(slow.manager->instructionCount(), kZMPInstructionsPerRegularExpressionTick);
}

TEST(ScriptBudgetTest, AMatchBelowTheFirstTickPaysForTheStepsItsPatternMayTake) {
  // A repeated group backtracks four thousand steps on a dozen code units, all below the engine's
  // first tick: charged its positions alone, a loop of such matches ran a hundred times as long as
  // its price and only the CPU deadline stopped it. Charged a tick's worth of steps, the budget
  // stops it after a couple of hundred rounds.
  TestRuntime rt;
  Error error;
  rt.run(countedLoop({}, method(str("aaaaaaaaaaaa!"), "match", {str("^(a+)+$")})), &error);
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  EXPECT_EQ(error.description().find("CPU time"), std::string::npos) << error.description();
  EXPECT_FALSE(rt.manager->isOutOfTime());
  EXPECT_LE(rounds(rt), 250);
}

}  // namespace script_test::budget_test
