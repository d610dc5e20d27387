// Array methods: searches, ranges, callbacks, folds, sort and edits, with holes and bad arguments.
#include <cmath>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPArrayValue.h"

namespace script_test::array_method_test {

namespace {
// Builds a read of a by name, not a snapshot of the array. It is resolved when the program runs,
// so one call can sit inside an edit and another after it, and the later one sees the edited
// array.
ZMPValueRef a() { return readVar("a"); }
// a = [elements]
ZMPValueRef setA(ZMPValueArray elements) {
  // Declaration and assignment are nested in one statement, so that a whole setup fills one entry
  // of a program and setHoled can nest it again. The declaration has to come first: assigning an
  // undeclared name fails with kZMPErrorUndeclaredAssignment, which other cases provoke on purpose
  // with "nowhere".
  return stmt("13", {declare("a"), assign("a", stmt("7", std::move(elements)))});
}
// a = [1, <hole>, 3]
ZMPValueRef setHoled() { return stmt("13", {setA({num(1)}), stmt("43", {a(), num(2), num(3)})}); }
// function (p, q, r, s) { body } as an expression.
ZMPValueRef lambda(std::initializer_list<const char*> parameters, ZMPValueArray body) {
  // Parameter names travel as text values in a list of their own, apart from the body.
  ZMPValueArray names;
  for (const char* p : parameters) names.push_back(str(p));
  // The name list is added even when there are no parameters, so the body always starts at the
  // third argument. For example, lambda({"v"}, {ret(readVar("v"))}) gives "51" the arguments "",
  // ["v"] and the return statement.
  ZMPValueArray arguments{str(""), stmt("7", names)};
  // Body statements are appended one by one, not wrapped in a list. An empty body adds nothing and
  // leaves a function of two arguments, which is what the empty forEach callback in the last test
  // uses.
  arguments.insert(arguments.end(), body.begin(), body.end());
  return stmt("51", std::move(arguments));
}
// The same operation adds numbers and joins text, depending on its operands: the reduce case gets
// 6 from 1, 2 and 3, while reduceRight gets "cba" from letters. Where digits must be joined, a
// text has to come first: "" plus index 0 plus length 2 gives "02", where 0 plus 2 alone would
// give 2.
ZMPValueRef plus(ZMPValueRef x, ZMPValueRef y) { return stmt("0", {x, y}); }
// Reads the length when it is reached in the program, so placed after pop or shift it shows the
// length those calls left behind.
ZMPValueRef count() { return stmt("16", {a(), str("length")}); }
}  // namespace

// The expected text is that of the program's last value. Holes and undefined look alike in joined
// text, so cases that must tell them apart also ask hasOwnProperty. Cases for edits in place join
// the method's answer, "|" and the array, relying on left-to-right evaluation: splice(-2) on
// [1,2,3] starts at 3 - 2 = 1, answers 2,3 and leaves 1, hence "2,3|1". Negative starts are the
// main boundary: lastIndexOf from -3 on three elements still looks at index 0, from -4 it looks at
// nothing and answers -1.
TEST(ScriptArrayMethodTest, Results) {
  struct Case {
    const char* name;
    // Statements run in order and share the global variables, so a callback can write to log and a
    // later statement can read it. In the case for every, the first call fills the log and the
    // second, which logs nothing, supplies the "false" before the "|".
    ZMPValueArray program;
    // Compared as text, so a boolean, a number and undefined are written as "true", "-1" and
    // "undefined".
    const char* result;
  } cases[] = {
      {"element 5 of an empty array", {setA({}), stmt("43", {a(), num(5), str("x")}), method(a(), "join")}, ",,,,,x"},
      {"length set to a text extends with holes",
       {setA({num(1)}), stmt("43", {a(), str("length"), str("3")}), method(a(), "hasOwnProperty", {num(2)})},
       "false"},
      {"hasOwnProperty of length", {setA({}), method(a(), "hasOwnProperty", {str("length")})}, "true"},
      {"hasOwnProperty of a present index", {setHoled(), method(a(), "hasOwnProperty", {str("2")})}, "true"},
      {"hasOwnProperty of a hole", {setHoled(), method(a(), "hasOwnProperty", {num(1)})}, "false"},
      {"indexOf from -1", {setA({num(1), num(2), num(3)}), method(a(), "indexOf", {num(2), num(-1)})}, "-1"},
      {"indexOf from -2", {setA({num(1), num(2), num(3)}), method(a(), "indexOf", {num(2), num(-2)})}, "1"},
      {"indexOf past the end", {setA({num(1)}), method(a(), "indexOf", {num(1), num(1)})}, "-1"},
      {"indexOf is strict", {setA({str("1"), num(1)}), method(a(), "indexOf", {num(1)})}, "1"},
      {"indexOf of NaN", {setA({nan()}), method(a(), "indexOf", {nan()})}, "-1"},
      {"indexOf without arguments skips holes", {setHoled(), method(a(), "indexOf")}, "-1"},
      {"lastIndexOf from NaN", {setA({num(1), num(2), num(3)}), method(a(), "lastIndexOf", {num(3), nan()})}, "2"},
      {"lastIndexOf from -3", {setA({num(3), num(2), num(3)}), method(a(), "lastIndexOf", {num(3), num(-3)})}, "0"},
      {"lastIndexOf from -4", {setA({num(3), num(2), num(3)}), method(a(), "lastIndexOf", {num(3), num(-4)})}, "-1"},
      {"lastIndexOf from far on",
       {setA({num(3), num(2), num(3)}), method(a(), "lastIndexOf", {num(3), num(1e300)})},
       "2"},
      {"lastIndexOf of an empty array", {setA({}), method(a(), "lastIndexOf", {num(3)})}, "-1"},
      {"join with undefined", {setA({num(1), num(2)}), method(a(), "join", {ZMPUndefined()})}, "12"},
      {"join without argument", {setA({num(1), num(2)}), method(a(), "join")}, "1,2"},
      {"join with a number", {setA({num(1), ZMPNull(), num(2)}), method(a(), "join", {num(0)})}, "1002"},
      {"reduce sums",
       {setA({num(1), num(2), num(3)}),
        method(a(), "reduce", {lambda({"s", "v"}, {ret(plus(readVar("s"), readVar("v")))})})},
       "6"},
      {"reduceRight folds from the end",
       {setA({str("a"), str("b"), str("c")}),
        method(a(), "reduceRight", {lambda({"s", "v"}, {ret(plus(readVar("s"), readVar("v")))})})},
       "cba"},
      {"reduce passes the index",
       {setA({num(5), num(6)}),
        method(a(), "reduce", {lambda({"s", "v", "i"}, {ret(plus(readVar("s"), readVar("i")))}), str("")})},
       "01"},
      {"reduce of an empty array with a start value does not call",
       {setA({}), method(a(), "reduce", {lambda({}, {assign("nowhere", num(1))}), num(7)})},
       "7"},
      {"reduce skips leading holes",
       {setA({}), stmt("43", {a(), num(2), num(4)}),
        method(a(), "reduce", {lambda({"s", "v"}, {ret(plus(readVar("s"), readVar("v")))})})},
       "4"},
      {"sort by text", {setA({num(10), num(9), num(1)}), method(a(), "sort")}, "1,10,9"},
      {"sort puts undefined and holes last",
       {setA({ZMPUndefined(), num(2)}), stmt("43", {a(), num(3), num(1)}), method(a(), "sort"),
        stmt("0", {method(a(), "join"), method(a(), "hasOwnProperty", {num(3)})})},
       "1,2,,false"},
      {"sort with a function",
       {setA({num(10), num(9), num(1)}),
        method(a(), "sort", {lambda({"x", "y"}, {ret(stmt("37", {readVar("x"), readVar("y")}))})})},
       "1,9,10"},
      {"sort is stable",
       {setA({str("b1"), str("a"), str("b2")}),
        method(a(), "sort",
               {lambda({"x", "y"}, {ret(stmt("37", {stmt("16", {readVar("x"), str("length")}),
                                                    stmt("16", {readVar("y"), str("length")})}))})})},
       "a,b1,b2"},
      {"sort with a NaN order keeps the order",
       {setA({num(3), num(1), num(2)}), method(a(), "sort", {lambda({}, {ret(nan())})})},
       "3,1,2"},
      {"sort of one element ignores a bad argument", {setA({num(1)}), method(a(), "sort", {num(5)})}, "1"},
      {"splice -2",
       {setA({num(1), num(2), num(3)}), stmt("0", {method(a(), "splice", {num(-2)}), stmt("0", {str("|"), a()})})},
       "2,3|1"},
      {"splice without arguments",
       {setA({num(1), num(2)}), stmt("0", {method(a(), "splice"), stmt("0", {str("|"), a()})})},
       "|1,2"},
      {"splice removes and inserts",
       {setA({num(1), num(2), num(3)}),
        stmt("0", {method(a(), "splice", {num(1), num(1), str("x"), str("y")}), stmt("0", {str("|"), a()})})},
       "2|1,x,y,3"},
      {"splice with a huge count",
       {setA({num(1), num(2), num(3)}),
        stmt("0", {method(a(), "splice", {num(1), num(1e300)}), stmt("0", {str("|"), a()})})},
       "2,3|1"},
      {"slice -2", {setA({num(1), num(2), num(3)}), method(a(), "slice", {num(-2)})}, "2,3"},
      {"slice with the end before the start",
       {setA({num(1), num(2), num(3)}), method(a(), "slice", {num(2), num(1)})},
       ""},
      {"slice from -infinity", {setA({num(1), num(2)}), method(a(), "slice", {num(-INFINITY), num(1)})}, "1"},
      {"map over a trailing hole is one shorter",
       {setA({num(1), num(2)}), stmt("43", {a(), str("length"), num(3)}),
        stmt("16", {method(a(), "map", {lambda({"v"}, {ret(readVar("v"))})}), str("length")})},
       "2"},
      {"map keeps inner holes",
       {setHoled(), method(method(a(), "map", {lambda({"v"}, {ret(stmt("26", {readVar("v"), num(2)}))})}),
                           "hasOwnProperty", {num(1)})},
       "false"},
      {"map passes index and array",
       {setA({str("x"), str("y")}),
        method(a(), "map",
               {lambda({"v", "i", "arr"},
                       {ret(plus(plus(str(""), readVar("i")), stmt("16", {readVar("arr"), str("length")})))})})},
       "02,12"},
      {"filter",
       {setA({num(1), num(2), num(3)}),
        method(a(), "filter", {lambda({"v"}, {ret(stmt("18", {readVar("v"), num(1)}))})})},
       "2,3"},
      {"every stops at the first false",
       {stmt("13", {declare("log"), assign("log", stmt("7"))}), setA({num(1), num(0), num(2)}),
        method(a(), "every", {lambda({"v"}, {logValue(readVar("v")), ret(readVar("v"))})}),
        stmt("0", {stmt("0", {method(a(), "every", {lambda({"v"}, {ret(readVar("v"))})}), str("|")}), readVar("log")})},
       "false|1,0"},
      {"some stops at the first true",
       {stmt("13", {declare("log"), assign("log", stmt("7"))}), setA({num(0), num(1), num(2)}),
        stmt("0",
             {stmt("0", {method(a(), "some", {lambda({"v"}, {logValue(readVar("v")), ret(readVar("v"))})}), str("|")}),
              readVar("log")})},
       "true|0,1"},
      {"some of an empty array", {setA({}), method(a(), "some", {lambda({}, {ret(ZMPBoolean(true))})})}, "false"},
      {"forEach skips holes and does not visit appended elements",
       {stmt("13", {declare("log"), assign("log", stmt("7"))}), setHoled(),
        method(a(), "forEach", {lambda({"v"}, {logValue(readVar("v")), method(a(), "push", {num(9)})})}),
        readVar("log")},
       "1,3"},
      {"forEach skips elements removed meanwhile",
       {stmt("13", {declare("log"), assign("log", stmt("7"))}), setA({num(1), num(2), num(3)}),
        method(a(), "forEach", {lambda({"v"}, {logValue(readVar("v")), method(a(), "pop")})}), readVar("log")},
       "1,2"},
      {"pop of a hole",
       {setA({num(1)}), stmt("43", {a(), str("length"), num(2)}), stmt("0", {method(a(), "pop"), count()})},
       "NaN"},
      {"shift of a hole shortens", {setA({}), stmt("43", {a(), num(1), num(5)}), method(a(), "shift"), count()}, "1"},
      {"shift of an empty array", {setA({}), method(a(), "shift")}, "undefined"},
      {"unshift in order",
       {setA({num(3)}), stmt("0", {method(a(), "unshift", {num(1), num(2)}), stmt("0", {str("|"), a()})})},
       "3|1,2,3"},
      {"push answers the count", {setA({num(3)}), method(a(), "push", {num(1), num(2)})}, "3"},
      {"reverse in place keeps holes",
       {setHoled(), method(a(), "reverse"), stmt("0", {method(a(), "join"), method(a(), "hasOwnProperty", {num(1)})})},
       "3,,1false"},
      {"reverse answers the receiver", {setA({num(1)}), stmt("20", {method(a(), "reverse"), a()})}, "true"},
      {"concat of arrays and values",
       {setA({num(1)}), method(a(), "concat", {stmt("7", {num(2), num(3)}), str("x"), stmt("8")})},
       "1,2,3,x,[object Object]"},
      {"concat with itself", {setA({num(1), num(2)}), method(a(), "concat", {a()})}, "1,2,1,2"},
      {"concat makes a new array", {setA({num(1)}), stmt("20", {method(a(), "concat"), a()})}, "false"},
      {"toString", {setA({num(1), stmt("7", {num(2), num(3)})}), method(a(), "toString")}, "1,2,3"},
      {"an own function property wins",
       {setA({}), stmt("43", {a(), str("push"), lambda({}, {ret(str("own"))})}), method(a(), "push", {num(1)})},
       "own"},
  };
  // Each program sets up a for itself, so rows do not depend on their order and a new row needs
  // its own setA or setHoled.
  for (const auto& c : cases) expectProgramText(c.name, c.program, c.result);
}

// These cases pin which check applies when. A wrong argument count fails even on an empty array,
// as with sort, pop and join. The kind of sort's argument matters only when there is something to
// compare: a text fails here with two elements, while the number given for one element in the
// Results test is ignored. An error raised inside a callback must come out of the method with its
// own code, and is not replaced by one about the argument.
TEST(ScriptArrayMethodTest, Errors) {
  // A valid callback for cases that must fail for another reason, such as an empty array or one
  // argument too many. The same value is placed in several programs, and twice in one call.
  ZMPValueRef identity = lambda({"v"}, {ret(readVar("v"))});
  struct Case {
    const char* name;
    ZMPValueArray program;
    // Only the error's code is expected here, not the wording of its description.
    int64_t code;
  } cases[] = {
      {"length set to 2.5", {setA({}), stmt("43", {a(), str("length"), num(2.5)})}, kZMPErrorArrayLength},
      {"length set to -1", {setA({}), stmt("43", {a(), str("length"), num(-1)})}, kZMPErrorArrayLength},
      {"reduce of an empty array", {setA({}), method(a(), "reduce", {identity})}, kZMPErrorReduceOfEmptyArray},
      {"reduceRight of holes only",
       {setA({}), stmt("43", {a(), str("length"), num(3)}), method(a(), "reduceRight", {identity})},
       kZMPErrorReduceOfEmptyArray},
      {"reduce without a function", {setA({num(1)}), method(a(), "reduce", {num(1)})}, kZMPErrorArgumentKind},
      {"reduce with a break as start",
       {setA({num(1)}), method(a(), "reduce", {identity, stmt("4")})},
       kZMPErrorArgumentKind},
      {"reduce with three arguments",
       {setA({num(1)}), method(a(), "reduce", {identity, num(1), num(2)})},
       kZMPErrorArgumentCount},
      {"map without arguments", {setA({num(1)}), method(a(), "map")}, kZMPErrorArgumentCount},
      {"forEach of a text", {setA({num(1)}), method(a(), "forEach", {str("f")})}, kZMPErrorArgumentKind},
      {"every callback failing",
       {setA({num(1)}), method(a(), "every", {lambda({}, {assign("nowhere", num(1))})})},
       kZMPErrorUndeclaredAssignment},
      {"some with a break result",
       {setA({num(1)}), method(a(), "some", {lambda({}, {stmt("4")})})},
       kZMPErrorNoBooleanConversion},
      {"sort with a text", {setA({num(1), num(2)}), method(a(), "sort", {str("f")})}, kZMPErrorArgumentKind},
      {"sort with two arguments", {setA({}), method(a(), "sort", {identity, identity})}, kZMPErrorArgumentCount},
      {"sort with a failing function",
       {setA({num(1), num(2)}), method(a(), "sort", {lambda({}, {assign("nowhere", num(1))})})},
       kZMPErrorUndeclaredAssignment},
      {"pop with an argument", {setA({}), method(a(), "pop", {num(1)})}, kZMPErrorArgumentCount},
      {"indexOf with three arguments",
       {setA({}), method(a(), "indexOf", {num(1), num(1), num(1)})},
       kZMPErrorArgumentCount},
      {"join with two arguments", {setA({}), method(a(), "join", {num(1), num(1)})}, kZMPErrorArgumentCount},
      {"concat of a break", {setA({}), method(a(), "concat", {stmt("4")})}, kZMPErrorArgumentKind},
      {"unknown method", {setA({}), method(a(), "fill")}, kZMPErrorUnknownMethod},
      {"own property that is no function",
       {setA({}), stmt("43", {a(), str("x"), num(1)}), method(a(), "x")},
       kZMPErrorUnknownMethod},
      {"index past the array bound",
       {setA({}), stmt("43", {a(), num(kZMPMaximumArrayLength), num(1)})},
       kZMPErrorBudgetExhausted},
      // Within the bound, but its slots cost more than a run's budget: refused before they are
      // made, on any machine, rather than filled until the clock stops the run (or not at all).
      {"last index of the array bound in one statement",
       {setA({}), stmt("43", {a(), num(double(kZMPMaximumArrayLength) - 1), num(1)})},
       kZMPErrorBudgetExhausted},
      {"doubling by concat stops at the array bound",
       {setA({num(1)}), stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false),
                                    list({assign("a", method(a(), "concat", {a()}))})})},
       kZMPErrorBudgetExhausted},
  };
  for (const auto& c : cases) expectProgramError(c.name, c.program, c.code);
}

// A sort that trusts its comparison to be consistent could run past the range or overwrite one
// element with another. The result has no defined order here, so the test checks only that the
// sorted array still holds exactly the original elements.
TEST(ScriptArrayMethodTest, InconsistentComparisonsStillSortEveryElement) {
  // A comparison that answers at random-looking values must not lose or duplicate elements.
  TestRuntime rt;
  ZMPValueArray elements;
  // The values are distinct and run from 0 to 199, so that each can serve as its own index into
  // seen below.
  for (int i = 0; i < 200; ++i) elements.push_back(num(i));
  // The body reads x but not y, so the answer depends on the first operand alone. Swapping two
  // elements therefore need not reverse the answer, and an element compared with itself need not
  // come out equal.
  ZMPValueRef chaotic =
      lambda({"x", "y"}, {ret(stmt("37", {stmt("25", {stmt("26", {readVar("x"), num(7919)}), num(13)}), num(6)}))});
  rt.run({setA(elements), method(a(), "sort", {chaotic})});
  // The cast checks nothing and relies on a being an array, as the program just made it. The raw
  // pointer owns nothing: the global variable keeps the array alive as long as rt exists.
  auto* array = static_cast<ZMPArrayValue*>(rt.globalScope->valueForName(u"a").get());
  // Has to hold before the marks below mean anything: with exactly 200 elements, 200 different
  // marks leave no room for a duplicate. A lost element would already show here.
  ASSERT_EQ(array->count(), 200u);
  std::vector<bool> seen(200);
  Error error;
  // Each value is used directly as an index, which is in range only while the elements are the
  // original 0 to 199.
  for (const auto& element : array->elements()) seen[static_cast<size_t>(element->doubleValueOrError(&error))] = true;
  // If 5 appeared twice and 6 were gone, the count of elements would still be 200, but seen[6]
  // would stay false and this would find 199.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
}

// Each body is a single cheap statement whose real cost is the walk over 131072 elements, so the
// work inside the methods has to be charged, not just the statements.
TEST(ScriptArrayMethodTest, WorkOverLongArraysIsBounded) {
  // Callbacks with empty bodies and repeated searches of a long array still use up the run.
  struct Case {
    const char* name;
    // Built once, before any runtime exists, and then run again on each turn of the endless loop.
    // In the last case the argument is evaluated first, so shift removes an element and push puts
    // it back: the length stays the same and the loop never runs out of elements to move.
    ZMPValueRef body;
  } cases[] = {
      {"forEach with an empty callback", method(a(), "forEach", {lambda({}, {})})},
      {"indexOf of a missing value", method(a(), "indexOf", {str("missing")})},
      {"sort by text", method(a(), "sort")},
      {"shift and push", method(a(), "push", {method(a(), "shift")})},
  };
  for (const auto& c : cases) {
    // A new runtime for each case, so that none starts with a budget another has partly spent.
    // Doubling from one element reaches 131072 after 17 concats, and the length test then ends the
    // setup loop exactly there.
    TestRuntime rt;
    Error error;
    // a = [1]; while (a.length < 2^17) a = a.concat(a); then the body for ever.
    rt.run({setA({num(1)}),
            stmt("42", {stmt("23", {count(), num(131072)}), ZMPUndefined(), ZMPBoolean(false),
                        list({assign("a", method(a(), "concat", {a()}))})}),
            stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false), list({c.body})})},
           &error);
    // The second loop's condition is constantly true, so only an error can end the run. The code
    // is the same whether the work units or the CPU time ran out, and this check accepts both;
    // BudgetTest.cpp tells them apart by the description.
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
  }
}

}  // namespace script_test::array_method_test
