// for (;;), for ... in and for ... of in their binding forms: iterations, control values, errors.
#include "ScriptTestSupport.h"

namespace script_test::loop_test {

namespace {
// One statement that both declares and fills log, so a program can start with it as a single
// entry. Loop bodies append to this array, and reading it last gives their trace as comma-joined
// text.
ZMPValueRef startLog() { return stmt("13", {declare("log"), assign("log", stmt("7"))}); }
// A loop command over object with the variable v and a body that logs v, then the extra statements.
ZMPValueRef loopLogging(const char* command, ZMPValueRef object, ZMPValueArray extra = {}) {
  // The value is logged before the extra statements run, so a break passed in extra still leaves
  // its own iteration in the log.
  ZMPValueArray body{logValue(readVar("v"))};
  body.insert(body.end(), extra.begin(), extra.end());
  return stmt(command, {str("v"), object, list(body)});
}
ZMPValueRef less(ZMPValueRef a, ZMPValueRef b) { return stmt("23", {a, b}); }
ZMPValueRef plus(ZMPValueRef a, ZMPValueRef b) { return stmt("0", {a, b}); }
}  // namespace

// Commands 47, 54 and 55 are for-in and 64, 65 and 66 are for-of, differing in how they bind the
// variable: 47 writes to an existing one, 55 drops its binding after the loop, and with 65 an
// assignment in the body has no effect.
TEST(ScriptLoopTest, ResultsOfLoops) {
  // Some results need a trace. The for-in array is [7] with index 2 and the name k added, so index
  // 1 is a hole and is skipped: k,0,2. For-of visits such a hole, and undefined joins as nothing:
  // 1,,3. The text h\xC3\xA9 is three UTF-8 bytes but two code units, hence two iterations. The
  // loop that pushes to its own array still ends after two elements, because it walks a copy of
  // the start state.
  struct Case {
    const char* name;
    ZMPValueArray program;
    const char* result;
  } cases[] = {
      {"for-in over a text gives its indexes",
       {startLog(), declare("v"), loopLogging("47", str("ab")), readVar("log")},
       "0,1"},
      {"for-in over a number runs nothing", {startLog(), loopLogging("55", num(5)), readVar("log")}, ""},
      {"for-in over an array: names, then present indexes",
       {startLog(), declare("a"), assign("a", stmt("7", {num(7)})), stmt("43", {readVar("a"), num(2), num(9)}),
        stmt("43", {readVar("a"), str("k"), num(1)}), loopLogging("54", readVar("a")), readVar("log")},
       "k,0,2"},
      {"for-in over a map gives its names",
       {startLog(), loopLogging("55", stmt("8", {str("x"), num(1)})), readVar("log")},
       "x"},
      {"for-in loop itself yields undefined", {startLog(), loopLogging("55", str("abc"))}, "undefined"},
      {"for-in over an existing variable leaves the last key",
       {startLog(), declare("v"), loopLogging("47", str("abc")), readVar("v")},
       "2"},
      {"for-in with a fresh variable leaves no binding behind",
       {startLog(), loopLogging("55", str("abc")), stmt("40", {readVar("v")})},
       "undefined"},
      {"for-of over a text gives its code units",
       {startLog(), loopLogging("66", str("h\xC3\xA9")), readVar("log")},
       "h,\xC3\xA9"},
      {"for-of over an array with holes reads them as undefined",
       {startLog(), declare("a"), assign("a", stmt("7", {num(1)})), stmt("43", {readVar("a"), num(2), num(3)}),
        loopLogging("65", readVar("a")), readVar("log")},
       "1,,3"},
      {"for-of walks the elements as they were at the start",
       {startLog(), declare("a"), assign("a", stmt("7", {num(1), num(2)})),
        loopLogging("66", readVar("a"), {stmt("2", {readVar("a"), str("push"), stmt("7", {num(0)})})}), readVar("log")},
       "1,2"},
      {"break ends for-of with undefined",
       {startLog(), loopLogging("64", stmt("7", {num(1), num(2)}), {stmt("4")}), readVar("log")},
       "1"},
      {"continue skips the rest of the body",
       {startLog(), stmt("66", {str("v"), str("ab"), list({stmt("6"), logValue(readVar("v"))})}), readVar("log")},
       ""},
      {"return inside for-of returns from the function",
       {function("f", {}, {stmt("66", {str("v"), stmt("7", {num(4), num(5)}), list({ret(readVar("v"))})}), num(9)}),
        call("f")},
       "4"},
      {"a constant loop variable keeps its value",
       {startLog(), stmt("65", {str("v"), str("ab"), list({assign("v", str("z")), logValue(readVar("v"))})}),
        readVar("log")},
       "a,b"},
      {"for (;;) counts",
       {startLog(), declare("i"), assign("i", num(0)),
        stmt("63", {stmt("7", {str("i")}), less(readVar("i"), num(3)), assign("i", plus(readVar("i"), num(1))),
                    list({logValue(readVar("i"))})}),
        readVar("log")},
       "0,1,2"},
      {"for (;;) leaves the outer binding alone",
       {declare("i"), assign("i", num(0)),
        stmt("63",
             {stmt("7", {str("i")}), less(readVar("i"), num(3)), assign("i", plus(readVar("i"), num(1))), list({})}),
        readVar("i")},
       "0"},
      {"for (;;) with a false condition never runs",
       {startLog(), declare("i"),
        stmt("63", {stmt("7", {str("i")}), ZMPBoolean(false), ZMPUndefined(), list({logValue(num(1))})}),
        readVar("log")},
       ""},
      {"break ends for (;;)",
       {startLog(), declare("i"), assign("i", num(0)),
        stmt("63",
             {stmt("7", {str("i"), str("i")}), ZMPBoolean(true), assign("i", plus(readVar("i"), num(1))),
              list({logValue(readVar("i")), stmt("22", {stmt("12", {readVar("i"), num(2)}), list({stmt("4")})})})}),
        readVar("log")},
       "0,1,2"},
  };
  // The expected text is that of the program's last statement, which is why most programs end by
  // reading log or a variable.
  for (const auto& c : cases) expectProgramText(c.name, c.program, c.result);
}

// Each iteration has its own copy of i, and the step changes the next copy, not the one a closure
// captured. The first closure therefore returns 0 and the third 2; with a single shared i both
// would return 3, the value that ended the loop.
TEST(ScriptLoopTest, ClosuresKeepTheirIterationsCopy) {
  // var fns = []; for (i = 0; i < 3; i++) fns.push(function () { return i; }); f0 = fns[0]; f2 = fns[2];
  TestRuntime rt;
  // One statement, evaluated anew in every iteration, so each push adds a separate function bound
  // to the scope of that iteration.
  ZMPValueRef closure = stmt("51", {str(""), stmt("7"), ret(readVar("i"))});
  rt.run({declare("fns"), assign("fns", stmt("7")), declare("i"), assign("i", num(0)),
          stmt("63", {stmt("7", {str("i")}), less(readVar("i"), num(3)), assign("i", plus(readVar("i"), num(1))),
                      list({stmt("2", {readVar("fns"), str("push"), stmt("7", {closure})})})}),
          declare("f0"), assign("f0", stmt("16", {readVar("fns"), num(0)})), declare("f2"),
          assign("f2", stmt("16", {readVar("fns"), num(2)}))});
  // Runs on the same runtime as above, where f0 and f2 are still declared. The calls come after
  // the loop has ended, so the captured copies must outlive it.
  EXPECT_EQ(text(rt.run({call("f0")})), "0");
  EXPECT_EQ(text(rt.run({call("f2")})), "2");
}

// Pins which check fails first as well as the code. For-in over a number would run no iteration,
// yet a body that is no list is still refused, so the body is checked before the walk. The
// condition without a boolean is command 4, the break, whose outcome cannot be converted to one.
// The last case shows an error from the body passing out through the loop unchanged.
TEST(ScriptLoopTest, Errors) {
  struct Case {
    const char* name;
    ZMPValueRef statement;
    int64_t code;
  } cases[] = {
      {"for-of over a map", stmt("66", {str("v"), stmt("8"), list({})}), kZMPErrorNotIterable},
      {"for-of over a number", stmt("64", {str("v"), num(3), list({})}), kZMPErrorNotIterable},
      {"for-in body that is no list", stmt("55", {str("v"), str("ab"), num(1)}), kZMPErrorArgumentKind},
      {"for-in over a number still needs a list body", stmt("54", {str("v"), num(1), num(1)}), kZMPErrorArgumentKind},
      {"for-in with two arguments", stmt("47", {str("v"), str("ab")}), kZMPErrorArgumentCount},
      {"for-of with four arguments", stmt("65", {str("v"), str("ab"), list({}), num(1)}), kZMPErrorArgumentCount},
      {"for (;;) with three arguments", stmt("63", {stmt("7"), ZMPBoolean(false), ZMPUndefined()}),
       kZMPErrorArgumentCount},
      {"for (;;) names that are no list", stmt("63", {num(1), ZMPBoolean(false), ZMPUndefined(), list({})}),
       kZMPErrorArgumentKind},
      {"for (;;) body that is no list", stmt("63", {stmt("7"), ZMPBoolean(false), ZMPUndefined(), num(1)}),
       kZMPErrorArgumentKind},
      {"for (;;) condition without a boolean", stmt("63", {stmt("7"), stmt("4"), ZMPUndefined(), list({})}),
       kZMPErrorNoBooleanConversion},
      {"error inside the body ends the loop", stmt("66", {str("v"), str("ab"), list({assign("nowhere", num(1))})}),
       kZMPErrorUndeclaredAssignment},
  };
  for (const auto& c : cases) expectStatementError(c.name, c.statement, c.code);
}

// These loops do next to no work in their bodies, so they stop only if the loop itself counts
// against the limit. The for-in text has 5000 characters against a limit of 4000, so it must run
// out before its natural end; the for (;;) loops and the outer while have a condition that stays
// true.
TEST(ScriptLoopTest, EndlessAndEmptyLoopsStopAtTheBudget) {
  struct Case {
    const char* name;
    ZMPValueArray program;
  } cases[] = {
      {"endless for (;;)", {stmt("63", {stmt("7"), ZMPBoolean(true), ZMPUndefined(), list({})})}},
      // Every iteration counts even with an empty body.
      {"for-of with an empty body inside an endless while",
       {declare("t"), assign("t", str(std::string(4000, 'x'))),
        stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false),
                    list({stmt("66", {str("v"), readVar("t"), list({})})})})}},
      {"for-in over a long text with an empty body", {stmt("55", {str("v"), str(std::string(5000, 'x')), list({})})}},
      // Repeated names are copied once per iteration.
      {"for (;;) over a long list of one repeated name",
       {stmt("63", {stmt("7", ZMPValueArray(1000, str("i"))), ZMPBoolean(true), ZMPUndefined(), list({})})}},
  };
  for (const auto& c : cases) {
    // A new runtime per case, so that each starts with an unspent budget.
    TestRuntime rt;
    // Low enough for the finite for-in to exceed it, so raising it to 5000 or more could let that
    // case finish without an error.
    rt.manager->setInstructionLimit(4000);
    Error error;
    rt.run(c.program, &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
  }
}

}  // namespace script_test::loop_test
