// Statement dispatch, the instruction budget, the nesting bound and the helper operations.
#include <cmath>
#include <functional>
#include <limits>
#include <pthread.h>

#include "ScriptTestSupport.h"
#include "platform/foundation/Sanitizers.h"
#include "sdk/measurement/script/ZMPCommandRegistrar.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPControlValue.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"

namespace script_test::evaluator_test {

namespace {

// Runs body on a thread with the given stack size, as the measurement worker queue would.
void runOnStack(size_t stackBytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  auto* copy = new std::function<void()>(body);
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* f = static_cast<std::function<void()>*>(argument);
                  (*f)();
                  delete f;
                  return nullptr;
                },
                copy),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A release build nests the deepest program in a worker's small stack; the sanitizers and the
// unoptimised debug builds (the clang check) make every level's frame several times larger.
#if CORV_ADDRESS_SANITIZER || !defined(NDEBUG)
const size_t kWorkerStack = size_t(8) << 20;
#else
const size_t kWorkerStack = size_t(1) << 20;
#endif

}  // namespace

TEST(ScriptEvaluatorTest, UnknownCommandsCallFunctionsByName) {
  TestRuntime rt;
  Error error;
  // No evaluator and no variable "99": undefined without error.
  EXPECT_EQ(rt.run({stmt("99", {num(1)})}, &error), ZMPUndefined());
  EXPECT_FALSE(ZMPHasError(&error));
  // A variable named like the command holding a function is called with the arguments.
  ZMPValueRef result = rt.run(
      {function("add", {"a", "b"}, {ret(stmt("7", {readVar("b"), readVar("a")}))}), call("add", {str("x"), num(2)})});
  EXPECT_EQ(text(result), "2,x");
  // A variable holding something else: undefined without error.
  result = rt.run({declare("v"), assign("v", num(3)), call("v", {num(1)})}, &error);
  EXPECT_EQ(result, ZMPUndefined());
  EXPECT_FALSE(ZMPHasError(&error));
  // Every registered command is found in the shared table.
  EXPECT_TRUE(ZMPCommandRegistrar::sharedInstance().commands().count(u"15"));
  EXPECT_FALSE(ZMPCommandRegistrar::sharedInstance().commands().count(u"11"));
}

TEST(ScriptEvaluatorTest, StatementListsStopAtControlValuesAndErrors) {
  TestRuntime rt;
  Error error;
  ZMPValueRef result = ZMPEvaluator::executeStatements({num(1), ret(num(2)), num(3)}, rt.globalScope, &error);
  ASSERT_EQ(result->kind(), ZMPValueKind::Control);
  Error failed;
  result = rt.run({declare("x"), assign("undeclared", num(1)), declare("y")}, &failed);
  EXPECT_EQ(failed.code(), kZMPErrorUndeclaredAssignment);
  EXPECT_EQ(result, ZMPUndefined());
  EXPECT_FALSE(rt.globalScope->hasName(u"y"));
  // A pending error stops every later evaluation, and the first error is the one kept.
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(num(1), rt.globalScope, &failed), ZMPUndefined());
  rt.run({stmt("22", {num(1), num(2), num(3), num(4)})}, &failed);
  EXPECT_EQ(failed.code(), kZMPErrorUndeclaredAssignment);
}

TEST(ScriptEvaluatorTest, InstructionBudgetCountsEveryEvaluation) {
  TestRuntime rt;
  // A sequence of literals allocates nothing: the statement itself and each literal argument
  // count once, 1 + (budget - 1) evaluations.
  ZMPValueArray literals(static_cast<size_t>(kZMPInstructionBudget - 1), ZMPBoolean(true));
  Error error;
  ZMPValueRef result = ZMPEvaluator::evaluateStatement(stmt("13", literals), rt.globalScope, &error);
  EXPECT_FALSE(ZMPHasError(&error));
  EXPECT_EQ(rt.manager->instructionCount(), kZMPInstructionBudget);
  result.reset();
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(num(1), rt.globalScope, &error), ZMPUndefined());
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);

  // The counter is out of reach of scripts: a binding of the old name costs what any binding
  // does and changes nothing.
  auto countOf = [](const char* name) {
    TestRuntime fresh;
    Error again;
    fresh.run({declare(name), assign(name, num(0))}, &again);
    EXPECT_FALSE(ZMPHasError(&again));
    return fresh.manager->work();
  };
  EXPECT_GE(countOf("runtime.counter"), 5 * kZMPWorkPerInstruction);
  EXPECT_EQ(countOf("runtime.counter"), countOf("runtime.another"));
}

TEST(ScriptEvaluatorTest, EndlessProgramsStopWithAnError) {
  TestRuntime rt;
  struct Case {
    const char* name;
    ZMPValueArray program;
  } cases[] = {
      // while (true) {}
      {"loop", {stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false), list({})})}},
      // function f() { return f() } f(): unbounded recursion
      {"recursion", {function("f", {}, {ret(call("f"))}), call("f")}},
      // function f(x) { return f([x]) }: recursion building nested data
      {"nesting", {function("f", {"x"}, {ret(call("f", {stmt("7", {readVar("x")})}))}), call("f", {num(1)})}},
  };
  for (const auto& c : cases) {
    rt.manager->resetInstructionCount();
    Error error;
    runOnStack(kWorkerStack, [&] { rt.run(c.program, &error); });
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
    EXPECT_EQ(error.domain(), kZMPErrorDomain);
  }
}

TEST(ScriptEvaluatorTest, DeepestNestingFitsASmallStack) {
  // A statement nested exactly to the evaluation bound runs; one level more fails cleanly.
  for (int depth : {kZMPMaximumEvaluationDepth, kZMPMaximumEvaluationDepth + 1}) {
    TestRuntime rt;
    ZMPValueRef statement = num(1);
    for (int i = 0; i < depth; ++i) statement = stmt("13", {statement});
    Error error;
    ZMPValueRef result;
    runOnStack(kWorkerStack, [&] { result = ZMPEvaluator::evaluateStatement(statement, rt.globalScope, &error); });
    if (depth == kZMPMaximumEvaluationDepth) {
      EXPECT_FALSE(ZMPHasError(&error)) << error.description();
      EXPECT_EQ(text(result), "1");
    } else {
      EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
    }
  }
}

TEST(ScriptEvaluatorTest, ThreadsWithSmallStacksStopBeforeOverflowing) {
  // A stack too small for the full nesting bound: the run fails cleanly instead of crashing.
  TestRuntime rt;
  Error error;
  runOnStack(kWorkerStack / 4, [&] { rt.run({function("f", {}, {ret(call("f"))}), call("f")}, &error); });
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
}

TEST(ScriptEvaluatorTest, AllocationsOfARunAreBounded) {
  TestRuntime rt;
  // while (true) { var b = []; b[max - 1] = 1 }: every round makes a large array.
  Error error;
  rt.run(
      {declare("b"), stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false),
                                 list({assign("b", stmt("7")),
                                       stmt("43", {readVar("b"), num(double(kZMPMaximumArrayLength) - 1), num(1)})})})},
      &error);
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  EXPECT_LE(rt.manager->allocatedBytes(),
            rt.manager->allocationLimit() + ZMPObjectManager::bytesOfSlots(kZMPMaximumArrayLength) + 4096);
}

TEST(ScriptEvaluatorTest, MemoryKeptFromRunToRunCountsAgainstLaterRuns) {
  TestRuntime rt;
  // Each run keeps one more large array in a global (of about as many fresh slots as one run pays
  // for): soon a run can no longer start.
  const double slots = 65535;
  auto keepOneMore = [&](int run) {
    rt.manager->resetInstructionCount();
    std::string name = "keep" + std::to_string(run);
    Error error;
    rt.run({declare(name), assign(name, stmt("7")), stmt("43", {readVar(name), str("length"), num(slots)})}, &error);
    rt.manager->collectGarbage();
    return error;
  };
  int failedAt = -1;
  for (int run = 0; run < 40 && failedAt < 0; ++run) {
    Error error = keepOneMore(run);
    if (ZMPHasError(&error)) {
      EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
      failedAt = run;
    }
  }
  ASSERT_GT(failedAt, 0);
  EXPECT_EQ(keepOneMore(failedAt + 1).code(), kZMPErrorBudgetExhausted);

  // Once the host lets go of it, runs work again.
  rt.globalScope->propertyMap().clear();
  rt.manager->collectGarbage();
  Error again = keepOneMore(failedAt + 2);
  EXPECT_FALSE(ZMPHasError(&again)) << again.description();
}

TEST(ScriptEvaluatorTest, IntegerConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {4294967296.0 + 5, 5},
      {-1, -1},
      {3000000000.0, 2147483647},
      {2.9, 2},
      {-2.9, -2},
      {nan, 0},
      {inf, 0},
      {-inf, 0},
      {-3000000000.0, -2147483647 - 1},
      {2147483647.0, 2147483647},
      {1e300, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZMPToInt32(c.in), c.out) << c.in;
    EXPECT_EQ(ZMPToUint32(c.in), c.out) << c.in;
  }
  EXPECT_EQ(ZMPToInteger(nan), 0);
  EXPECT_EQ(ZMPToInteger(-inf), -inf);
  EXPECT_EQ(ZMPToInteger(-2.5), -2);
  EXPECT_TRUE(std::signbit(ZMPToInteger(-0.0)));
}

TEST(ScriptEvaluatorTest, EqualityHelpersAndIndexes) {
  TestRuntime rt;
  Error error;
  EXPECT_FALSE(ZMPStrictEquals(*num(1), *ZMPBoolean(true), &error));
  EXPECT_FALSE(ZMPStrictEquals(*num(std::nan("")), *num(std::nan("")), &error));
  EXPECT_TRUE(ZMPStrictEquals(*str("a"), *str("a"), &error));
  ZMPValueRef m1 = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  ZMPValueRef m2 = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  EXPECT_TRUE(ZMPStrictEquals(*m1, *m1, &error));
  EXPECT_FALSE(ZMPStrictEquals(*m1, *m2, &error));
  EXPECT_TRUE(ZMPNumbersEqual(*str("1"), *ZMPBoolean(true), &error));
  EXPECT_FALSE(ZMPHasError(&error));
  EXPECT_FALSE(ZMPStringsEqual(*ZMPControlValue::breakValue(), *str(""), &error));
  EXPECT_EQ(error.code(), kZMPErrorNoStringConversion);

  for (const auto& yes : {num(0), num(3), str("7"), str(" 2 ")}) EXPECT_TRUE(ZMPIsArrayIndex(*yes)) << text(yes);
  for (const auto& no : {num(-1), num(1.5), num(std::nan("")), str("x"), ZMPBoolean(true), ZMPNull()})
    EXPECT_FALSE(ZMPIsArrayIndex(*no)) << text(no);
}

}  // namespace script_test::evaluator_test
