// Script values: conversions, structural equality, method dispatch on each kind, function calls.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPBooleanValue.h"
#include "sdk/measurement/script/ZMPControlValue.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPMapValue.h"
#include "sdk/measurement/script/ZMPNumberValue.h"

namespace script_test::value_test {

namespace {
// NaN compares unequal even to itself, so the tests check for it with isnan, through its text or
// by structural equality, not with EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Decimal form holds from 1e-6 up to but not including 1e21; outside that range the exponent form
// takes over, with a plus sign for large values. The digits are the fewest that read back as the
// same double: 0.1 stays 0.1, but 0.1 + 0.2 is a different double from 0.3 and needs 17 digits.
// Negative zero loses its sign.
TEST(ScriptValueTest, NumbersPrintInDecimalOrExponentForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {1234567, "1234567"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {123e18, "123000000000000000000"},
      {-1e300, "-1e+300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(num(c.value)), c.text) << c.value;
}

// White space around the number is ignored and a text with nothing else reads as 0. Values out of
// range are no error: 1e400 becomes infinity and 1e-400 becomes 0. Whatever is left over after the
// number makes the whole text NaN, instead of yielding the part that could be read.
TEST(ScriptValueTest, TextsConvertToNumbersOnlyWhenWhollyNumeric) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {" 42 ", 42},
      {"\n\t42\r", 42},
      {"", 0},
      {"   ", 0},
      {"Infinity", kInf},
      {"-Infinity", -kInf},
      {"1e3", 1000},
      {"-.5", -0.5},
      {"+7", 7},
      {"5.", 5},
      {"1e400", kInf},
      {"1e-400", 0},
      {"-1e400", -kInf},
      {"0."
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0},
  };
  for (const auto& c : cases) {
    Error error;
    EXPECT_EQ(str(c.text)->doubleValueOrError(&error), c.value) << c.text;
    EXPECT_FALSE(ZMPHasError(&error));
  }
  // These cover trailing letters, a wrongly cased Infinity, hexadecimal, an exponent or sign
  // without digits, a lone point, two numbers and a numeral outside ASCII. Only the NaN is checked
  // here, not whether an error is set.
  for (const char* bad : {"42px", "infinity", "NaNa", "0x10", "1e", ".", "-", "1 2", "\xe4\xb8\x80"}) {
    Error error;
    EXPECT_TRUE(std::isnan(str(bad)->doubleValueOrError(&error))) << bad;
  }
}

TEST(ScriptValueTest, LongNumericTextsReadAsTheirWholeDigitsRound) {
  // Texts of thousands of digits are read from their leading digits: they must round as the whole
  // text does, which the C library's reader of the whole text tells.
  const std::string zeros(2000, '0');
  // 1 + 2^-53, halfway between 1 and the next double: a nonzero digit far behind it rounds up.
  const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
  // The halfway text followed by zeros alone is an exact tie and goes to the even neighbour, 1.0;
  // one further digit breaks the tie upwards. Long digits and exponent must also be weighed
  // together: 123 with 2000 zeros and e-2000 is 123 again, and 1 with 2000 zeros and e-2400 is
  // 1e-400, which is 0. The exponent of twenty nines does not fit in 64 bits, so it must saturate
  // and not wrap.
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {halfway + zeros, 1.0},
      {halfway + zeros + "1", std::nextafter(1.0, 2.0)},
      {"-" + halfway + zeros + "1e0", -std::nextafter(1.0, 2.0)},
      {"123" + zeros + "e-2000", 123},
      {"0." + zeros + "123e2003", 123},
      {"1" + zeros, kInf},
      {"1" + zeros + "e-2400", 0},
      {"0." + zeros + "1e99999999999999999999", kInf},
      {" 00" + zeros + "42. ", 42},
      {zeros + "." + zeros, 0},
  };
  for (const auto& c : cases) {
    Error error;
    // Only the first 80 characters go into the message, as the texts run to thousands.
    EXPECT_EQ(str(c.text)->doubleValueOrError(&error), c.value) << c.text.substr(0, 80);
  }
  // Random long texts, their point and exponent anywhere.
  uint64_t seed = 51;
  // A linear congruential generator whose unsigned product wraps modulo 2^64 by definition, so its
  // numbers are the same on every platform. The low bits of such a generator repeat quickly, hence
  // the shift that uses the upper 31.
  auto next = [&](uint64_t bound) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return (seed >> 33) % bound;
  };
  for (int round = 0; round < 200; ++round) {
    std::string digits;
    const size_t length = 1000 + next(3000);
    // The first 20 digits are random; after them about three in four are forced to zero. That
    // leaves long stretches of zeros with a few digits far behind, where a reader that drops the
    // tail would round wrongly.
    for (size_t k = 0; k < length; ++k) digits += static_cast<char>('0' + (k < 20 || next(4) == 0 ? next(10) : 0));
    // The position is below the length, so at least one digit follows the point, while none need
    // stand before it.
    digits.insert(next(length), ".");
    // Exponents run from -2600 to 2399. Together with the place of the point they also reach
    // values that overflow to infinity or vanish to 0, where both readers must agree too.
    const std::string text = digits + "e" + std::to_string(static_cast<int64_t>(next(5000)) - 2600);
    Error error;
    EXPECT_EQ(str(text)->doubleValueOrError(&error), std::strtod(text.c_str(), nullptr)) << round;
  }
}

// The first half uses a single error for all conversions that must succeed, among them undefined
// to NaN, which is a result and not a failure. The second half takes values that have no
// conversions.
TEST(ScriptValueTest, TruthAndConversionsOfEachKind) {
  TestRuntime rt;
  ZMPValueRef map = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  Error error;
  EXPECT_TRUE(map->booleanValueOrError(&error));  // even when empty
  // A text is true when it is not empty; it is not read as a number first, which would make "0"
  // false.
  EXPECT_TRUE(str("0")->booleanValueOrError(&error));
  EXPECT_FALSE(str("")->booleanValueOrError(&error));
  EXPECT_FALSE(num(-0.0)->booleanValueOrError(&error));
  EXPECT_FALSE(num(kNaN)->booleanValueOrError(&error));
  EXPECT_FALSE(ZMPNull()->booleanValueOrError(&error));
  EXPECT_EQ(ZMPNull()->doubleValueOrError(&error), 0);
  EXPECT_TRUE(std::isnan(ZMPUndefined()->doubleValueOrError(&error)));
  EXPECT_EQ(ZMPBoolean(true)->doubleValueOrError(&error), 1);
  EXPECT_EQ(text(map), "[object Object]");
  EXPECT_EQ(text(ZMPUndefined()), "undefined");
  EXPECT_FALSE(ZMPHasError(&error));

  // Control and statement values have no conversions.
  struct Case {
    // The statement is asked for its conversions as it stands, without being evaluated, so the
    // variable x need not exist.
    ZMPValueRef value;
  } markers[] = {{ZMPControlValue::breakValue()}, {stmt("15", {str("x")})}};
  for (const auto& c : markers) {
    // One error for each conversion, so that each code can be checked separately.
    Error e3, e4, e5;
    // A failed conversion still returns a value, here false, NaN or an empty text, so callers have
    // to look at the error to notice it.
    EXPECT_FALSE(c.value->booleanValueOrError(&e3));
    EXPECT_TRUE(std::isnan(c.value->doubleValueOrError(&e4)));
    EXPECT_EQ(c.value->stringValueOrError(&e5), u"");
    EXPECT_EQ(e3.code(), kZMPErrorNoBooleanConversion);
    EXPECT_EQ(e4.code(), kZMPErrorNoNumberConversion);
    EXPECT_EQ(e5.code(), kZMPErrorNoStringConversion);
    EXPECT_EQ(e5.domain(), kZMPErrorDomain);
  }
}

TEST(ScriptValueTest, StructuralEquality) {
  TestRuntime rt;
  // Builds a new map on each call, so two equal results show that contents were compared and not
  // identity.
  auto makeMap = [&](double n) {
    ZMPValueRef map = ZMPObjectManager::mapValueWithScope(rt.globalScope);
    static_cast<ZMPMapValue&>(*map).setValueForProperty(num(n), u"a");
    static_cast<ZMPMapValue&>(*map).setValueForProperty(str("x"), u"b");
    return map;
  };
  EXPECT_TRUE(makeMap(1)->isEqualToRuntimeValue(*makeMap(1)));
  EXPECT_FALSE(makeMap(1)->isEqualToRuntimeValue(*makeMap(2)));
  // Unlike the == of doubles, structural equality holds NaN equal to itself.
  EXPECT_TRUE(num(kNaN)->isEqualToRuntimeValue(*num(kNaN)));
  // Values of different kinds are not converted first: true converts to 1 and still differs from
  // 1.
  EXPECT_FALSE(num(1)->isEqualToRuntimeValue(*ZMPBoolean(true)));
  ZMPValueRef emptyMap = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  ZMPValueRef emptyArray = ZMPObjectManager::arrayValueWithScope(rt.globalScope);
  EXPECT_FALSE(emptyMap->isEqualToRuntimeValue(*emptyArray));
  EXPECT_TRUE(ZMPControlValue::returnValueWithData(num(3))->isEqualToRuntimeValue(
      *ZMPControlValue::returnValueWithData(num(3))));
  EXPECT_FALSE(ZMPControlValue::returnValueWithData(num(3))->isEqualToRuntimeValue(*ZMPControlValue::breakValue()));
  EXPECT_TRUE(stmt("0", {num(1), str("a")})->isEqualToRuntimeValue(*stmt("0", {num(1), str("a")})));
  EXPECT_FALSE(stmt("0", {num(1)})->isEqualToRuntimeValue(*stmt("0", {num(1), num(2)})));

  // Functions: equal by a non-empty name only.
  auto fn = [&](const char16_t* name) {
    // Parameters and body are empty in every call, so the name is the one thing that varies
    // between the functions compared.
    return ZMPObjectManager::functionValueWithFunctionName(name, {}, {}, rt.globalScope);
  };
  EXPECT_TRUE(fn(u"f")->isEqualToRuntimeValue(*fn(u"f")));
  EXPECT_FALSE(fn(u"")->isEqualToRuntimeValue(*fn(u"")));

  // Maps that hold themselves compare without end.
  ZMPValueRef a = makeMap(1), b = makeMap(1);
  // Comparing the two self properties leads back to the same pair of maps, so a plain recursion
  // would never return.
  static_cast<ZMPMapValue&>(*a).setValueForProperty(a, u"self");
  static_cast<ZMPMapValue&>(*b).setValueForProperty(b, u"self");
  EXPECT_TRUE(a->isEqualToRuntimeValue(*b));
  // The cycle must not hide a real difference: property a is now 1 in one map and 5 in the other.
  static_cast<ZMPMapValue&>(*b).setValueForProperty(num(5), u"a");
  EXPECT_FALSE(a->isEqualToRuntimeValue(*b));
  // Each map holds a counted reference to itself, which counting alone would never release, so the
  // properties are cleared by hand.
  static_cast<ZMPMapValue&>(*a).propertyMap().clear();
  static_cast<ZMPMapValue&>(*b).propertyMap().clear();
}

// Calls the values directly, without a statement around them. Null and undefined refuse every name
// tried, even toString. A break value fails at toString with the conversion error rather than as
// an unknown method, and each failing call answers undefined.
TEST(ScriptValueTest, MethodDispatchByKind) {
  TestRuntime rt;
  struct Case {
    ZMPValueRef receiver;
    const char16_t* method;
    // Expected error code, compared in every row, so a row with 0 also proves that no error was
    // set.
    int64_t code;  // 0: no error
    const char* result;
  } cases[] = {
      {ZMPNull(), u"toString", kZMPErrorMethodCallOnNothing, "undefined"},
      {ZMPUndefined(), u"anything", kZMPErrorMethodCallOnNothing, "undefined"},
      {num(2.5), u"toString", 0, "2.5"},
      {num(2.5), u"toFixed", kZMPErrorUnknownMethod, "undefined"},
      {ZMPBoolean(false), u"toString", 0, "false"},
      {ZMPControlValue::breakValue(), u"toString", kZMPErrorNoStringConversion, "undefined"},
      {str("ab"), u"toString", 0, "ab"},
      {str("ab"), u"noSuchMethod", kZMPErrorUnknownMethod, "undefined"},
      {ZMPObjectManager::mapValueWithScope(rt.globalScope), u"toString", 0, "[object Object]"},
  };
  for (const auto& c : cases) {
    Error error;
    ZMPValueRef result = c.receiver->applyWithName(c.method, {}, rt.globalScope, &error);
    EXPECT_EQ(error.code(), c.code) << text(c.receiver) << "." << ZMPUTF8FromString(c.method);
    EXPECT_EQ(text(result), c.result);
  }
}

TEST(ScriptValueTest, MapMethodsGoThroughOwnFunctionProperties) {
  TestRuntime rt;
  ZMPValueRef map = ZMPObjectManager::mapValueWithScope(rt.globalScope);
  auto& object = static_cast<ZMPMapValue&>(*map);
  // The body returns a list of its argument taken twice; as text a list joins its elements with
  // commas, so q gives q,q.
  ZMPValueRef twice = ZMPObjectManager::functionValueWithFunctionName(
      u"twice", {u"x"}, {ret(stmt("7", {readVar("x"), readVar("x")}))}, rt.globalScope);
  object.setValueForProperty(twice, u"twice");
  object.setValueForProperty(num(1), u"notAFunction");

  Error error;
  ZMPValueRef result = map->applyWithName(u"twice", {str("q")}, rt.globalScope, &error);
  EXPECT_FALSE(ZMPHasError(&error));
  EXPECT_EQ(text(result), "q,q");

  Error notFunction;
  map->applyWithName(u"notAFunction", {}, rt.globalScope, &notFunction);
  // A property that exists but is no function gives the same code as a method that does not exist.
  EXPECT_EQ(notFunction.code(), kZMPErrorUnknownMethod);

  Error has;
  EXPECT_EQ(map->applyWithName(u"hasOwnProperty", {str("twice")}, rt.globalScope, &has), ZMPBoolean(true));
  // A map answers a call to toString, yet it is not a property of its own, so hasOwnProperty says
  // false.
  EXPECT_EQ(map->applyWithName(u"hasOwnProperty", {str("toString")}, rt.globalScope, &has), ZMPBoolean(false));
  Error twoArguments;
  map->applyWithName(u"hasOwnProperty", {str("a"), str("b")}, rt.globalScope, &twoArguments);
  EXPECT_EQ(twoArguments.code(), kZMPErrorArgumentCount);
}

TEST(ScriptValueTest, FunctionCallsBindParametersAndYieldLastValueWithoutReturn) {
  TestRuntime rt;
  // function f(a, b) { a; b }  -> yields b's value; missing arguments are undefined.
  ZMPValueRef f =
      ZMPObjectManager::functionValueWithFunctionName(u"f", {u"a", u"b"}, {readVar("a"), readVar("b")}, rt.globalScope);
  auto& function = static_cast<ZMPFunctionValue&>(*f);
  Error error;
  // The third argument has no parameter and is dropped without an error; b is 2, and the last
  // statement of the body reads it.
  EXPECT_EQ(text(function.invokeWithEvaluatedArguments({num(1), num(2), num(3)}, &error)), "2");
  EXPECT_EQ(function.invokeWithEvaluatedArguments({num(1)}, &error), ZMPUndefined());
  EXPECT_FALSE(ZMPHasError(&error));
  // An empty body yields undefined; a return's data is unwrapped; a break comes back as it is.
  ZMPValueRef empty = ZMPObjectManager::functionValueWithFunctionName(u"", {}, {}, rt.globalScope);
  EXPECT_EQ(static_cast<ZMPFunctionValue&>(*empty).invokeWithEvaluatedArguments({}, &error), ZMPUndefined());
  // The break ends the body before the 1 is reached; had the body gone on, the call would yield 1.
  ZMPValueRef breaks = ZMPObjectManager::functionValueWithFunctionName(u"", {}, {stmt("4"), num(1)}, rt.globalScope);
  EXPECT_EQ(static_cast<ZMPFunctionValue&>(*breaks).invokeWithEvaluatedArguments({}, &error),
            ZMPControlValue::breakValue());
  // Parameters live in a call scope: the global scope does not see them.
  EXPECT_FALSE(rt.globalScope->hasName(u"a"));
}

TEST(ScriptValueTest, ArrayStorageWithHolesAndLength) {
  TestRuntime rt;
  ZMPValueRef value = ZMPObjectManager::arrayValueWithScope(rt.globalScope);
  auto& array = static_cast<ZMPArrayValue&>(*value);
  Error error;
  // Writing index 5 of an empty array makes its length 6 and leaves 0 to 4 as holes. A hole reads
  // as undefined and prints as nothing, but does not count as a property.
  array.setValueForProperty(str("x"), *num(5), &error);
  EXPECT_EQ(array.count(), 6u);
  EXPECT_EQ(text(value), ",,,,,x");
  // An index may come as a text: "2" means the same slot as the number 2.
  EXPECT_EQ(array.valueForProperty(*str("2"), &error), ZMPUndefined());
  EXPECT_FALSE(array.hasProperty(*num(2), &error));
  EXPECT_TRUE(array.hasProperty(*num(5), &error));
  // A named property sits beside the elements and leaves the length at 6.
  array.setValueForProperty(num(1), *str("name"), &error);
  EXPECT_EQ(text(array.valueForProperty(*str("name"), &error)), "1");
  EXPECT_EQ(text(array.valueForProperty(*str("length"), &error)), "6");
  // The length is converted from text as well, and setting it to 3 cuts off the x at index 5.
  array.setValueForProperty(str("3"), *str("length"), &error);
  EXPECT_EQ(array.count(), 3u);
  EXPECT_FALSE(ZMPHasError(&error));
  // A length must be a whole number that is not negative; both values here must be refused.
  for (double bad : {2.5, -1.0}) {
    Error lengthError;
    array.setValueForProperty(num(bad), *str("length"), &lengthError);
    EXPECT_EQ(lengthError.code(), kZMPErrorArrayLength) << bad;
  }
  // Sub-arrays clamp their range and keep holes.
  array.setValueForProperty(num(7), *num(2), &error);
  // Removing an element leaves the length alone, so the copy below still has three slots with the
  // 7 at index 2.
  array.removeValueForProperty(*num(0), &error);
  ZMPValueRef part = ZMPObjectManager::subarrayWithArray(value, 0, 99, rt.globalScope);
  EXPECT_EQ(text(part), ",,7");
  EXPECT_FALSE(static_cast<ZMPArrayValue&>(*part).hasProperty(*num(0), &error));
  EXPECT_EQ(static_cast<ZMPArrayValue&>(*ZMPObjectManager::subarrayWithArray(value, 5, 1, rt.globalScope)).count(), 0u);
  // Holes are left out, and the named property comes before the index.
  EXPECT_EQ(array.allPropertyNames(), (std::vector<ZMPString>{u"name", u"2"}));
  // Indexes past the array bound fail instead of allocating without limit.
  Error huge;
  array.setValueForProperty(num(1), *num(4294967294.0), &huge);
  EXPECT_EQ(huge.code(), kZMPErrorBudgetExhausted);
  // The failed write must leave the array as it was.
  EXPECT_EQ(array.count(), 3u);
}

TEST(ScriptValueTest, ArrayHoldingItselfConvertsToTextWithAnError) {
  TestRuntime rt;
  ZMPValueRef value = ZMPObjectManager::arrayValueWithScope(rt.globalScope);
  auto& array = static_cast<ZMPArrayValue&>(*value);
  // With two references to itself the array doubles the work at each level, so a limit on depth
  // alone would not do: 20 levels would already mean about a million conversions.
  array.appendElements({num(1), value, value});
  Error error;
  // No partial text comes back, although the first element, 1, could have been converted.
  EXPECT_EQ(value->stringValueOrError(&error), u"");
  EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted);
  array.sweep();  // break the cycle (it was never marked)
}

}  // namespace script_test::value_test
