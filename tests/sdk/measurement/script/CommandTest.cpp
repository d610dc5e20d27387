// The variable, control and loop commands that the core carries: results and error codes.
#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPControlValue.h"

namespace script_test::command_test {

// Each row runs a list of statements and compares the text of the last value, so a row can set up
// variables first and read the outcome last. Text does not tell kinds apart: the number 2 and the
// string 2 look the same. An array that is still empty reads as no text at all, which is how the
// row with the loop that never runs shows an untouched log.
TEST(ScriptCommandTest, ResultsOfSmallPrograms) {
  struct Case {
    const char* name;
    // In the object literal row the operands pair up as key and value, so the second value given
    // for key 1 replaces the first. The key is written as a number and read back as a string, and
    // the read still finds b.
    ZMPValueArray program;
    const char* result;  // text of the last value
  } cases[] = {
      {"if false without else", {stmt("22", {ZMPBoolean(false), num(1)})}, "undefined"},
      {"if picks the branch list", {stmt("22", {str("x"), list({num(1), num(2)}), list({num(3)})})}, "2"},
      {"conditional", {stmt("39", {num(0), num(1), num(2)})}, "2"},
      {"sequence yields the last", {stmt("13", {num(1), str("z")})}, "z"},
      {"typeof null", {stmt("40", {ZMPNull()})}, "object"},
      {"typeof function", {function("f", {}, {}), stmt("40", {readVar("f")})}, "function"},
      {"typeof undefined", {stmt("40", {stmt("44", {num(1)})})}, "undefined"},
      {"string index", {stmt("16", {str("abc"), num(1)})}, "b"},
      {"string index past the end", {stmt("16", {str("abc"), num(5)})}, "undefined"},
      {"string key", {stmt("17", {str("abc"), str("x")})}, "undefined"},
      {"string length", {stmt("16", {str("abc"), str("length")})}, "3"},
      {"property of null", {stmt("16", {ZMPNull(), str("x")})}, "undefined"},
      {"object literal keys", {stmt("16", {stmt("8", {num(1), str("a"), num(1), str("b")}), str("1")})}, "b"},
      {"property write yields the value",
       {declare("m"), assign("m", stmt("8")), stmt("43", {readVar("m"), str("k"), num(4)})},
       "4"},
      {"property write on a string stores nothing", {stmt("43", {str("s"), str("k"), num(4)})}, "4"},
      {"run list in the current scope", {stmt("5", {list({declare("v"), assign("v", num(6))})}), readVar("v")}, "6"},
      {"block scope hides its declarations",
       {stmt("53", {declare("w"), assign("w", num(1))}), stmt("40", {readVar("w")})},
       "undefined"},
      {"method call through a map property",
       {declare("m"),
        assign("m", stmt("8", {str("f"), stmt("51", {str(""), stmt("7", {str("x")}), ret(readVar("x"))})})),
        stmt("2", {readVar("m"), str("f"), stmt("7", {str("arg")})})},
       "arg"},
      {"function expression named in a constant",
       {stmt("52", {str("k"), stmt("51", {str("named"), stmt("7")})}), readVar("k")},
       "named"},
      {"while with a false condition never runs its body",
       {declare("log"), assign("log", stmt("7")),
        stmt("42", {ZMPBoolean(false), ZMPUndefined(), ZMPBoolean(false), list({logValue(num(1))})}), readVar("log")},
       ""},
      {"do-while with a false condition runs once",
       {declare("log"), assign("log", stmt("7")),
        stmt("42", {ZMPBoolean(false), ZMPUndefined(), ZMPBoolean(true), list({logValue(num(1))})}), readVar("log")},
       "1"},
      {"return inside a loop returns from the function",
       {function("f", {},
                 {stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false), list({ret(str("out"))})}), num(9)}),
        call("f")},
       "out"},
  };
  for (const auto& c : cases) expectProgramText(c.name, c.program, c.result);
}

// A case matches only when kind and value both agree, and the bodies after it run too until a
// break. The number 1 skips the string case, enters at the second body and logs 2,3,4, while the
// string 1 enters at the first and logs all four. The number 7 and the string 2 match nothing, so
// only the last body runs.
TEST(ScriptCommandTest, SwitchMatchesStrictlyAndFallsThrough) {
  // switch (d) { case "1": log 1; case 1: log 2; case 2: log 3; default: log 4 }
  auto program = [](ZMPValueRef discriminant, bool breakAfterSecond) {
    ZMPValueArray second{logValue(num(2))};
    // The break sits inside a nested run list, so it has to pass out through that list to end the
    // switch. The log then stops at 2 instead of going on to 2,3,4.
    if (breakAfterSecond) second.push_back(stmt("4"));
    // There are three case values but four bodies: the body past the last value is the default.
    return ZMPValueArray{
        declare("log"), assign("log", stmt("7")),
        stmt("38", {discriminant, list({str("1"), num(1), num(2)}),
                    list({stmt("5", {list({logValue(num(1))})}), stmt("5", {list(second)}),
                          stmt("5", {list({logValue(num(3))})}), stmt("5", {list({logValue(num(4))})})})}),
        readVar("log")};
  };
  struct Case {
    ZMPValueRef discriminant;
    bool breakAfterSecond;
    const char* log;
  } cases[] = {
      {num(1), false, "2,3,4"}, {str("1"), false, "1,2,3,4"}, {num(1), true, "2"},
      {num(7), false, "4"},     {str("2"), false, "4"},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    // The message gives the discriminant as text, so the number 1 and the string 1 look alike
    // there; the expected log tells the rows apart.
    EXPECT_EQ(text(rt.run(program(c.discriminant, c.breakAfterSecond))), c.log) << text(c.discriminant);
  }
}

// An operand of the wrong kind mostly gives a different code from a wrong number of operands. The
// loop shows both: three operands give the count code, four with a number as body give the kind
// code. The switch row differs: a number in place of the case list gives the count code although
// three operands are present.
TEST(ScriptCommandTest, ErrorCodes) {
  struct Case {
    const char* name;
    ZMPValueArray program;
    int64_t code;
  } cases[] = {
      {"sequence holding a break", {stmt("13", {num(1), stmt("4")})}, kZMPErrorArgumentKind},
      {"return with two arguments", {stmt("36", {num(1), num(2)})}, kZMPErrorArgumentCount},
      {"break with an argument", {stmt("4", {num(1)})}, kZMPErrorArgumentCount},
      {"if without arguments", {stmt("22")}, kZMPErrorArgumentCount},
      {"function expression with a number parameter list", {stmt("51", {str("f"), num(1)})}, kZMPErrorArgumentKind},
      {"method name that is a number", {stmt("2", {str("s"), num(1), stmt("7")})}, kZMPErrorArgumentKind},
      {"method arguments that are no list", {stmt("2", {str("s"), str("toString"), num(1)})}, kZMPErrorArgumentKind},
      {"method on undefined", {stmt("2", {ZMPUndefined(), str("toString"), stmt("7")})}, kZMPErrorMethodCallOnNothing},
      {"run list of a number", {stmt("5", {num(1)})}, kZMPErrorArgumentKind},
      {"switch with a case number", {stmt("38", {num(1), num(2), stmt("7")})}, kZMPErrorArgumentCount},
      {"object literal with three arguments", {stmt("8", {str("a"), num(1), str("b")})}, kZMPErrorArgumentCount},
      {"constants with three arguments", {stmt("52", {str("a"), num(1), str("b")})}, kZMPErrorArgumentCount},
      {"declaring a number", {stmt("41", {str("ok"), num(1)})}, kZMPErrorArgumentKind},
      {"reading a number as a variable", {stmt("15", {num(1)})}, kZMPErrorArgumentKind},
      {"property write on null", {stmt("43", {ZMPNull(), str("x"), num(1)})}, kZMPErrorPropertyWriteOnNothing},
      {"array length set to a fraction", {stmt("43", {stmt("7"), str("length"), num(2.5)})}, kZMPErrorArrayLength},
      {"loop body that is no list",
       {stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false), num(1)})},
       kZMPErrorArgumentKind},
      {"loop with three arguments",
       {stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false)})},
       kZMPErrorArgumentCount},
  };
  for (const auto& c : cases) expectProgramError(c.name, c.program, c.code);
  // Names declared before a bad one stay declared.
  TestRuntime rt;
  Error error;
  // This is the table's row for declaring a number, run directly so that the scope can be looked
  // at after the failure. Operands are taken from left to right, so the good name comes before the
  // bad one.
  rt.run({stmt("41", {str("ok"), num(1)})}, &error);
  EXPECT_TRUE(rt.globalScope->hasName(u"ok"));
}

}  // namespace script_test::command_test
