// Comparison, logical, arithmetic and bitwise commands: results, short-circuits and errors.
#include <cmath>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPLimits.h"

namespace script_test::operator_test {

namespace {
// Gives an unevaluated statement, not a map. Each call builds a separate statement, so two map()
// operands evaluate to two different objects with the same text, which the rows on distinct maps
// depend on.
ZMPValueRef map() { return stmt("8"); }
// A statement that fails with code 2 when evaluated: shows that an operand was not evaluated.
ZMPValueRef trap() { return assign("undeclared", num(1)); }
}  // namespace

// The rows pin which conversion each operator applies. Two texts are ordered by their characters,
// so "10" comes before "9", but against the number 9 the text becomes 10 and the answer is false.
// Loose equality keeps null apart from 0, while >= turns null into 0 and holds. undefined becomes
// NaN, which makes every ordering false, so undefined <= null fails although the two are loosely
// equal. Addition joins texts as soon as one side is a text, a map or an array; subtraction turns
// "5" into a number.
TEST(ScriptOperatorTest, Results) {
  // The bitwise rows work on 32 bits. Shift counts are taken modulo 32: 32 acts as 0 and leaves 1,
  // and -1 acts as 31 and gives -2147483648. -8 is 0xFFFFFFF8, so >>> 28 leaves its top four bits,
  // 15, while >> 1 keeps the sign and gives -4. Large operands follow two rules that must both
  // hold: 3000000000 is clamped to 2147483647, but 4294967301 wraps to 5 before the mask with 255.
  // The remainder takes the sign of the dividend, hence 1 for 7 % -3 and -1 for -7 % 3.
  struct Case {
    const char* name;
    ZMPValueRef statement;
    // The result in text form, which cannot tell the number 2 from the text "2"; ResultKinds
    // checks kinds and identity separately.
    const char* result;
  } cases[] = {
      {"null == undefined", stmt("12", {ZMPNull(), ZMPUndefined()}), "true"},
      {"null == 0", stmt("12", {ZMPNull(), num(0)}), "false"},
      {"null == empty text", stmt("12", {str(""), ZMPNull()}), "false"},
      {"empty text == 0", stmt("12", {str(""), num(0)}), "true"},
      {"text 1 == 1", stmt("12", {str("1"), num(1)}), "true"},
      {"true == 1", stmt("12", {ZMPBoolean(true), num(1)}), "true"},
      {"NaN == NaN", stmt("12", {nan(), nan()}), "false"},
      {"same texts", stmt("12", {str("ab"), str("ab")}), "true"},
      {"distinct maps with the same content", stmt("12", {map(), map()}), "false"},
      {"map == its text", stmt("12", {map(), str("[object Object]")}), "true"},
      {"map == a number", stmt("12", {map(), num(0)}), "false"},
      {"array of 5 == 5", stmt("12", {stmt("7", {num(5)}), num(5)}), "true"},
      {"!= negates", stmt("29", {ZMPNull(), ZMPUndefined()}), "false"},
      {"1 === true", stmt("20", {num(1), ZMPBoolean(true)}), "false"},
      {"NaN === NaN", stmt("20", {nan(), nan()}), "false"},
      {"texts strictly equal", stmt("20", {str("x"), str("x")}), "true"},
      {"null === null", stmt("20", {ZMPNull(), ZMPNull()}), "true"},
      {"!== of distinct maps", stmt("21", {map(), map()}), "true"},
      {"text 10 < text 9", stmt("23", {str("10"), str("9")}), "true"},
      {"text 10 < number 9", stmt("23", {str("10"), num(9)}), "false"},
      {"1 <= 1", stmt("24", {num(1), num(1)}), "true"},
      {"2 > 1", stmt("18", {num(2), num(1)}), "true"},
      {"1 >= 2", stmt("19", {num(1), num(2)}), "false"},
      {"NaN < 1", stmt("23", {nan(), num(1)}), "false"},
      {"NaN >= NaN", stmt("19", {nan(), nan()}), "false"},
      {"1 > NaN", stmt("18", {num(1), nan()}), "false"},
      {"undefined <= null", stmt("24", {ZMPUndefined(), ZMPNull()}), "false"},
      {"null >= 0", stmt("19", {ZMPNull(), num(0)}), "true"},
      {"0 && trap yields 0", stmt("1", {num(0), trap()}), "0"},
      {"1 && x yields x", stmt("1", {num(1), str("x")}), "x"},
      {"empty text || y", stmt("30", {str(""), str("y")}), "y"},
      {"map || trap yields the map", stmt("30", {map(), trap()}), "[object Object]"},
      {"! of empty text", stmt("28", {str("")}), "true"},
      {"! of a map", stmt("28", {map()}), "false"},
      {"true + 1", stmt("0", {ZMPBoolean(true), num(1)}), "2"},
      {"null + 1", stmt("0", {ZMPNull(), num(1)}), "1"},
      {"undefined + 1", stmt("0", {ZMPUndefined(), num(1)}), "NaN"},
      {"map + 1", stmt("0", {map(), num(1)}), "[object Object]1"},
      {"1 + text", stmt("0", {num(1), str("2")}), "12"},
      {"array + null", stmt("0", {stmt("7", {num(1), num(2)}), ZMPNull()}), "1,2null"},
      {"text - number", stmt("37", {str("5"), num(2)}), "3"},
      {"multiplication", stmt("26", {num(2.5), num(4)}), "10"},
      {"1 / 0", stmt("10", {num(1), num(0)}), "Infinity"},
      {"-1 / 0", stmt("10", {num(-1), num(0)}), "-Infinity"},
      {"0 / 0", stmt("10", {num(0), num(0)}), "NaN"},
      {"7 % -3", stmt("25", {num(7), num(-3)}), "1"},
      {"-7 % 3", stmt("25", {num(-7), num(3)}), "-1"},
      {"5 % 0", stmt("25", {num(5), num(0)}), "NaN"},
      {"negation of a text", stmt("27", {str("3")}), "-3"},
      {"first of two keeps the first", stmt("32", {str("a"), num(1)}), "a"},
      {"first of two evaluates the second", stmt("33", {str("a"), stmt("3", {str("x"), num(1)})}), "a"},
      {"the operand", stmt("35", {str("b")}), "b"},
      {"6 & 3", stmt("56", {num(6), num(3)}), "2"},
      {"6 | 3", stmt("59", {num(6), num(3)}), "7"},
      {"6 ^ 3", stmt("62", {num(6), num(3)}), "5"},
      {"~0", stmt("58", {num(0)}), "-1"},
      {"~ text 5", stmt("58", {str("5")}), "-6"},
      {"-1 >>> 0", stmt("61", {num(-1), num(0)}), "4294967295"},
      {"-8 >> 1", stmt("60", {num(-8), num(1)}), "-4"},
      {"-8 >>> 28", stmt("61", {num(-8), num(28)}), "15"},
      {"1 << 32", stmt("57", {num(1), num(32)}), "1"},
      {"1 << 31", stmt("57", {num(1), num(31)}), "-2147483648"},
      {"1 << -1", stmt("57", {num(1), num(-1)}), "-2147483648"},
      {"3000000000 saturates", stmt("59", {num(3000000000.0), num(0)}), "2147483647"},
      {"2^32 + 5 wraps", stmt("56", {num(4294967301.0), num(255)}), "5"},
      {"NaN | 0", stmt("59", {nan(), num(0)}), "0"},
  };
  for (const auto& c : cases) {
    // A new runtime for each row keeps variables and errors of one row from reaching the next.
    TestRuntime rt;
    // The row for command 33 assigns to x in its second operand. Without this declaration the
    // assignment would fail as the trap does, and the row would report an error instead of "a".
    rt.globalScope->addValue(ZMPUndefined(), u"x");
    Error error;
    ZMPValueRef result = ZMPEvaluator::evaluateStatement(c.statement, rt.globalScope, &error);
    // A non-fatal check, so one failing row still lets the remaining rows run; the name tells
    // which one failed.
    EXPECT_FALSE(ZMPHasError(&error)) << c.name << ": " << error.description();
    EXPECT_EQ(text(result), c.result) << c.name;
  }
}

// Covers what the text comparison in Results cannot show: whether a result is a number or a text,
// and whether it is the very object expected.
TEST(ScriptOperatorTest, ResultKinds) {
  TestRuntime rt;
  Error error;
  // Comparisons give the shared booleans; bitwise results are numbers even for -0 inputs.
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(stmt("12", {num(1), num(1)}), rt.globalScope, &error), ZMPBoolean(true));
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(stmt("23", {num(2), num(1)}), rt.globalScope, &error), ZMPBoolean(false));
  // An empty text still makes the addition a concatenation. The result prints as 1, just like the
  // number, so only its kind shows the difference.
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(stmt("0", {num(1), str("")}), rt.globalScope, &error)->kind(),
            ZMPValueKind::String);
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(stmt("58", {num(-0.0)}), rt.globalScope, &error)->kind(),
            ZMPValueKind::Number);
  // The unchanged operand is the same object.
  ZMPValueRef m = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  // A map is used because a copy would print the same text, and only comparing references would
  // reveal it.
  EXPECT_EQ(ZMPEvaluator::evaluateStatement(stmt("34", {m}), rt.globalScope, &error), m);
  EXPECT_FALSE(ZMPHasError(&error));
}

// The expected codes also fix the order of the checks: operand count first, then evaluation of the
// operands, then conversion of their values. The second operand of || runs here because 0 is
// false, the counterpart of the Results row where a map on the left skips the trap.
TEST(ScriptOperatorTest, Errors) {
  struct Case {
    const char* name;
    ZMPValueRef statement;
    // The code names the conversion that was tried: with a break value, logical commands ask for a
    // boolean, arithmetic and ordering for a number, and loose equality against a text for a text.
    int64_t code;
  } cases[] = {
      // The count is checked before any operand runs: the trap would report code 2.
      {"comparison with three operands", stmt("12", {trap(), num(1), num(2)}), kZMPErrorArgumentCount},
      {"comparison with one operand", stmt("23", {trap()}), kZMPErrorArgumentCount},
      {"&& with one operand", stmt("1", {num(1)}), kZMPErrorArgumentCount},
      {"! with two operands", stmt("28", {num(1), num(2)}), kZMPErrorArgumentCount},
      {"addition with three operands", stmt("0", {num(1), num(2), num(3)}), kZMPErrorArgumentCount},
      {"negation without operand", stmt("27"), kZMPErrorArgumentCount},
      {"shift with one operand", stmt("57", {num(1)}), kZMPErrorArgumentCount},
      {"~ with two operands", stmt("58", {num(1), num(2)}), kZMPErrorArgumentCount},
      {"first of two with one", stmt("32", {num(1)}), kZMPErrorArgumentCount},
      {"the operand with two", stmt("34", {num(1), num(2)}), kZMPErrorArgumentCount},
      {"a failing operand stops the operator", stmt("0", {trap(), num(1)}), kZMPErrorUndeclaredAssignment},
      {"|| whose second operand fails", stmt("30", {num(0), trap()}), kZMPErrorUndeclaredAssignment},
      // A break value has no conversions.
      {"! of a break value", stmt("28", {stmt("4")}), kZMPErrorNoBooleanConversion},
      {"&& of a break value", stmt("1", {stmt("4"), num(1)}), kZMPErrorNoBooleanConversion},
      {"subtraction of a break value", stmt("37", {stmt("4"), num(1)}), kZMPErrorNoNumberConversion},
      {"bitwise and of a break value", stmt("56", {num(1), stmt("6")}), kZMPErrorNoNumberConversion},
      {"comparison with a break value", stmt("23", {num(1), stmt("4")}), kZMPErrorNoNumberConversion},
      {"loose equality of a text and a break value", stmt("12", {str("a"), stmt("4")}), kZMPErrorNoStringConversion},
  };
  for (const auto& c : cases) expectStatementError(c.name, c.statement, c.code);
}

// The text doubles each round, 1, 2, 4 and so on, reaching 1,048,576 characters after twenty
// rounds if nothing intervenes. The condition is constantly true, so only an error can end the
// loop.
TEST(ScriptOperatorTest, RepeatedConcatenationStopsAtTheStringBound) {
  // s = "x"; while (true) s = s + s;
  TestRuntime rt;
  Error error;
  // The declaration must come first, since assigning to an undeclared name fails with its own code
  // and the loop would never be reached.
  rt.run({declare("s"), assign("s", str("x")),
          stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false),
                      list({assign("s", stmt("0", {readVar("s"), readVar("s")}))})})},
         &error);
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  // s is global and outlives the failed run, holding the last value assigned to it. It consists of
  // x characters alone, one byte each, so the byte size equals the string length.
  EXPECT_LE(text(rt.globalScope->valueForName(u"s")).size(), kZMPMaximumStringLength);
}

}  // namespace script_test::operator_test
