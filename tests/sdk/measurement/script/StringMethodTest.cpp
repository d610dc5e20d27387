// String methods: positions, searches, splitting, replacing, regular expressions, case mapping.
#include <unicode/normalizer2.h>

#include <cmath>
#include <iterator>
#include <random>

#include "ScriptTestSupport.h"
#include "platform/foundation/Locale.h"
#include "sdk/measurement/script/ZMPStringCommandEvaluator.h"

namespace script_test::string_method_test {

namespace {
// Arrays print with "|" between elements so that empty pieces show.
ZMPValueRef joined(ZMPValueRef array) { return method(array, "join", {str("|")}); }
}  // namespace

// Each statement is evaluated by itself and its result compared as text, so a number 1 and a text
// "1" look alike here. The last row tells them apart: the length 3 plus 1 must give 4, where a
// text would give 31. Array results go through joined or a read of one property, because a comma
// in an array's own text could also come from inside a piece, as in the unsplit a,b.
TEST(ScriptStringMethodTest, Results) {
  ZMPValueRef abc = str("abc");
  // In the row with a replacement function, b is found at 1 and the function gets the match, its
  // position and the whole text. It returns b, 1 and abcb put together, and only the first b gives
  // way, so a, b1abcb and cb make ab1abcbcb. Negative slice bounds count from the end: -4 and -1
  // on six letters mean 2 to 5, which is cde. substring swaps its bounds instead, so 4 and 1 read
  // 1 to 4, bcd.
  struct Case {
    const char* name;
    // Positions are UTF-16 code units of the text as written, not of its decomposed form: in é, x,
    // e, U+0301, y the last é starts at 2, although decomposing the first é would move it to 3.
    // Where matches could overlap, lastIndexOf takes the latest start (aa in aaaa gives 2), while
    // split consumes matches from the left, so aaaaa on aa leaves two empty pieces and then a.
    ZMPValueRef statement;
    // Expected text in UTF-8. A literal is broken after a hex escape when the next letter is a hex
    // digit too, like the bc after \xA4, since the escape would otherwise swallow it.
    const char* result;
  } cases[] = {
      {"indexOf of an empty text", method(abc, "indexOf", {str("")}), "-1"},
      {"lastIndexOf of an empty text", method(abc, "lastIndexOf", {str("")}), "-1"},
      {"indexOf", method(str("abcabc"), "indexOf", {str("bc")}), "1"},
      {"indexOf from a position", method(str("abcabc"), "indexOf", {str("bc"), num(2)}), "4"},
      {"indexOf from a negative position", method(str("abcabc"), "indexOf", {str("bc"), num(-5)}), "1"},
      {"indexOf without argument looks for undefined", method(str("xundefined"), "indexOf"), "1"},
      {"indexOf of a longer text", method(abc, "indexOf", {str("abcd")}), "-1"},
      {"lastIndexOf", method(str("abcabc"), "lastIndexOf", {str("bc")}), "4"},
      {"lastIndexOf up to a position", method(str("abcabc"), "lastIndexOf", {str("bc"), num(3)}), "1"},
      {"lastIndexOf at the position", method(str("abcabc"), "lastIndexOf", {str("bc"), num(4)}), "4"},
      {"lastIndexOf from NaN", method(str("abcabc"), "lastIndexOf", {str("a"), nan()}), "3"},
      {"lastIndexOf from a negative position", method(str("abcabc"), "lastIndexOf", {str("a"), num(-1)}), "0"},
      {"lastIndexOf of overlapping occurrences", method(str("aaaa"), "lastIndexOf", {str("aa")}), "2"},
      // Searches match canonically equivalent texts, and only whole characters.
      {"indexOf of a decomposed letter", method(str("caf\xC3\xA9"), "indexOf", {str("e\xCC\x81")}), "3"},
      {"indexOf of a composed letter", method(str("cafe\xCC\x81!"), "indexOf", {str("\xC3\xA9")}), "3"},
      {"indexOf of a base letter with a mark", method(str("cafe\xCC\x81"), "indexOf", {str("e")}), "-1"},
      {"indexOf of marks in another order", method(str("xa\xCC\xA3\xCC\x81"), "indexOf", {str("a\xCC\x81\xCC\xA3")}),
       "1"},
      {"indexOf of a canonical equivalent from a position",
       method(str("\xC3\xA9\xC3\xA9"), "indexOf", {str("e\xCC\x81"), num(1)}), "1"},
      {"lastIndexOf of a canonical equivalent", method(str("\xC3\xA9xe\xCC\x81y"), "lastIndexOf", {str("\xC3\xA9")}),
       "2"},
      {"replace of a canonical equivalent", method(str("cafe\xCC\x81!"), "replace", {str("\xC3\xA9"), str("E")}),
       "cafE!"},
      {"charAt -1", method(abc, "charAt", {num(-1)}), ""},
      {"charAt 3", method(abc, "charAt", {num(3)}), ""},
      {"charAt without argument", method(abc, "charAt"), "a"},
      {"charAt 1.7", method(abc, "charAt", {num(1.7)}), "b"},
      {"charAt infinity", method(abc, "charAt", {num(INFINITY)}), ""},
      {"hasOwnProperty length", method(abc, "hasOwnProperty", {str("length")}), "true"},
      {"hasOwnProperty 1", method(abc, "hasOwnProperty", {num(1)}), "true"},
      {"hasOwnProperty 1.5", method(abc, "hasOwnProperty", {num(1.5)}), "false"},
      {"hasOwnProperty 3", method(abc, "hasOwnProperty", {num(3)}), "false"},
      {"hasOwnProperty of a name", method(abc, "hasOwnProperty", {str("x")}), "false"},
      {"split on commas", joined(method(str("a,b,,c"), "split", {str(",")})), "a|b||c"},
      {"split with an empty separator", joined(method(abc, "split", {str("")})), "a|b|c"},
      {"split with an empty separator and limit 2", joined(method(abc, "split", {str(""), num(2)})), "a|b"},
      {"split with limit 0", stmt("16", {method(abc, "split", {str("b"), num(0)}), str("length")}), "0"},
      {"split of the empty text", stmt("16", {method(str(""), "split", {str(",")}), str("length")}), "1"},
      {"split without separator", joined(method(str("a,b"), "split")), "a,b"},
      {"split with separators at the ends", joined(method(str(",a,"), "split", {str(",")})), "|a|"},
      {"split with a limit", joined(method(str("a,b,c"), "split", {str(","), num(2)})), "a|b"},
      {"split with a negative limit", joined(method(str("a,b,c"), "split", {str(","), num(-1)})), "a|b|c"},
      {"split on a longer separator", joined(method(str("a--b---c"), "split", {str("--")})), "a|b|-c"},
      {"split on a separator that overlaps itself", joined(method(str("aaaaa"), "split", {str("aa")})), "||a"},
      {"split with limit 1", joined(method(str("a,b"), "split", {str(","), num(1)})), "a"},
      {"split with a limit above the pieces", joined(method(str("a,b"), "split", {str(","), num(3)})), "a|b"},
      {"split on a separator longer than the text", joined(method(str("ab"), "split", {str("abc")})), "ab"},
      {"replace only the first", method(str("aXbX"), "replace", {str("X"), str("-")}), "a-bX"},
      {"replace without a replacement", method(abc, "replace", {str("b")}), "aundefinedc"},
      {"replace of the empty text", method(abc, "replace", {str(""), str("x")}), "xabc"},
      {"replace not found", method(abc, "replace", {str("z"), str("x")}), "abc"},
      {"replace keeps dollar signs", method(abc, "replace", {str("b"), str("$&$1")}), "a$&$1c"},
      {"replace through a function",
       method(str("abcb"), "replace",
              {str("b"), stmt("51", {str(""), stmt("7", {str("m"), str("at"), str("all")}),
                                     ret(stmt("0", {stmt("0", {readVar("m"), readVar("at")}), readVar("all")}))})}),
       "ab1abcbcb"},
      {"match not found", method(abc, "match", {str("z")}), "null"},
      {"match without argument", stmt("16", {method(abc, "match"), num(0)}), ""},
      {"match of an empty pattern", stmt("16", {method(abc, "match", {str("")}), str("length")}), "1"},
      {"match of digits", joined(method(str("ab12"), "match", {str("[0-9]+")})), "12"},
      {"match gives only the whole match", joined(method(str("ab12"), "match", {str("(b)(1)")})), "b1"},
      {"search without argument", method(abc, "search"), "-1"},
      {"search of an empty pattern", method(abc, "search", {str("")}), "0"},
      {"search", method(str("ab12"), "search", {str("\\d")}), "2"},
      {"slice -2", method(str("abcdef"), "slice", {num(-2)}), "ef"},
      {"slice with the end first", method(str("abcdef"), "slice", {num(4), num(1)}), ""},
      {"slice both negative", method(str("abcdef"), "slice", {num(-4), num(-1)}), "cde"},
      {"substring in either order", method(str("abcdef"), "substring", {num(4), num(1)}), "bcd"},
      {"substring clamped", method(str("abcdef"), "substring", {num(-3), num(100)}), "abcdef"},
      {"substring of NaN", method(str("abcdef"), "substring", {nan(), num(2)}), "ab"},
      {"concat", method(abc, "concat", {num(1), ZMPNull(), stmt("7", {num(2), num(3)})}), "abc1null2,3"},
      {"toUpperCase",
       method(str("stra\xC3\x9F"
                  "e"),
              "toUpperCase"),
       "STRASSE"},
      {"toLowerCase",
       method(str("\xC3\x84"
                  "BC"),
              "toLowerCase"),
       "\xC3\xA4"
       "bc"},
      {"toUpperCase ignores the locale", method(str("i"), "toUpperCase"), "I"},
      {"trim", method(str(" \n\t a b \xE2\x80\x83\r\n"), "trim"), "a b"},
      {"toString", method(abc, "toString"), "abc"},
      {"a length read is a number", stmt("0", {stmt("16", {abc, str("length")}), num(1)}), "4"},
  };
  for (const auto& c : cases) {
    // A runtime for each row keeps the scopes, objects and instruction count of one row away from
    // the next.
    TestRuntime rt;
    Error error;
    ZMPValueRef result = ZMPEvaluator::evaluateStatement(c.statement, rt.globalScope, &error);
    EXPECT_FALSE(ZMPHasError(&error)) << c.name << ": " << error.description();
    // The helper text drops its own conversion error, so a result that has no text form reads as
    // an empty text here.
    EXPECT_EQ(text(result), c.result) << c.name;
  }
}

TEST(ScriptStringMethodTest, LocaleCaseMappingFollowsTheDevice) {
  // The current locale outlives this test, so it is kept here and put back below; otherwise later
  // tests would run under Turkish rules.
  Locale saved = Locale::currentLocale();
  Locale::setCurrentLocale(Locale("tr_TR"));
  TestRuntime rt;
  Error error;
  EXPECT_EQ(text(ZMPEvaluator::evaluateStatement(method(str("i"), "toLocaleUpperCase"), rt.globalScope, &error)),
            "\xC4\xB0");
  // The expected bytes are U+0131, the small i without a dot.
  EXPECT_EQ(text(ZMPEvaluator::evaluateStatement(method(str("I"), "toLocaleLowerCase"), rt.globalScope, &error)),
            "\xC4\xB1");
  EXPECT_EQ(text(ZMPEvaluator::evaluateStatement(method(str("i"), "toUpperCase"), rt.globalScope, &error)), "I");
  // The checks above are of the kind that continues after a failure, so this line is reached even
  // when one fails. A fatal assertion before it would return early and leave the locale changed.
  Locale::setCurrentLocale(saved);
  EXPECT_FALSE(ZMPHasError(&error));
}

// Covers wrong argument counts, an unknown method, arguments that cannot be converted, and a
// replacement function that fails. Statement 4 evaluates to the break control value, which
// converts to neither text nor number, so it serves as the bad argument. In the last row the
// function assigns to an undeclared name, and replace must hand on that error rather than finish
// with a text.
TEST(ScriptStringMethodTest, Errors) {
  struct Case {
    const char* name;
    ZMPValueRef statement;
    int64_t code;
  } cases[] = {
      {"toUpperCase with an argument", method(str("a"), "toUpperCase", {num(1)}), kZMPErrorArgumentCount},
      {"trim with an argument", method(str("a"), "trim", {num(1)}), kZMPErrorArgumentCount},
      {"charAt with two arguments", method(str("a"), "charAt", {num(1), num(2)}), kZMPErrorArgumentCount},
      {"slice with three arguments", method(str("a"), "slice", {num(1), num(2), num(3)}), kZMPErrorArgumentCount},
      {"hasOwnProperty without argument", method(str("a"), "hasOwnProperty"), kZMPErrorArgumentCount},
      {"unknown method", method(str("a"), "padStart"), kZMPErrorUnknownMethod},
      {"argument without a text", method(str("a"), "indexOf", {stmt("4")}), kZMPErrorNoStringConversion},
      {"position without a number", method(str("a"), "charAt", {stmt("4")}), kZMPErrorNoNumberConversion},
      {"replacement function failing",
       method(str("a"), "replace", {str("a"), stmt("51", {str(""), stmt("7"), assign("nowhere", num(1))})}),
       kZMPErrorUndeclaredAssignment},
  };
  for (const auto& c : cases) expectStatementError(c.name, c.statement, c.code);
}

// A pattern with an unclosed group fails in the regular expression engine, and its error passes
// through with the engine's own domain. Code that handles script errors must therefore look at the
// domain as well as the code.
TEST(ScriptStringMethodTest, InvalidPatternsReportTheEnginesError) {
  for (const char* name : {"match", "search"}) {
    TestRuntime rt;
    Error error;
    EXPECT_EQ(ZMPEvaluator::evaluateStatement(method(str("abc"), name, {str("(a")}), rt.globalScope, &error),
              ZMPUndefined());
    EXPECT_EQ(error.domain(), kCocoaErrorDomain) << name;
    EXPECT_EQ(error.code(), 2048) << name;
  }
}

TEST(ScriptStringMethodTest, CostlyTextWorkIsBounded) {
  // Catastrophic backtracking, searches of a long text for a nearly matching pattern, and texts
  // split into more pieces than an array holds all end with code 18.
  std::string as(30, 'a');
  // The concat row joins this text twice and adds one x: 2097152 + 2097152 + 1 = 4194305 code
  // units, one more than 4 Mi.
  std::string longText(1 << 21, 'a');
  // Against the long text there are 1048576 possible starts, and at each one 1048576 letters agree
  // before the b differs. A plain search would thus make about 2^40 comparisons in a single call,
  // so the work inside a call has to count, not just the number of statements.
  std::string nearly = std::string(1 << 20, 'a') + "b";
  std::string sharpS;
  // The shift binds tighter than the comparison, so this adds 3145728 letters. Each ß becomes SS
  // in upper case, which doubles the text to 6291456 code units: the bound has to hold for the
  // result, not only for the input.
  for (int i = 0; i < 3 << 20; ++i) sharpS += "\xC3\x9F";
  struct Case {
    const char* name;
    // The loop rows have a condition that stays true, so only the budget can end them. Thirty
    // letters a can be divided among the repeated groups in 2^29 ways, all of which a backtracking
    // matcher may try before it gives up on the final b.
    ZMPValueArray program;
  } cases[] = {
      {"backtracking pattern in a loop",
       {stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false),
                    list({method(str(as), "match", {str("^(a+)+$b")})})})}},
      {"long nearly matching search in a loop",
       {stmt("42", {ZMPBoolean(true), ZMPUndefined(), ZMPBoolean(false),
                    list({method(str(longText), "indexOf", {str(nearly)})})})}},
      {"split past the array bound", {method(str(std::string((1 << 20) + 1, 'a')), "split", {str("")})}},
      {"upper case past the text bound", {method(str(sharpS), "toUpperCase")}},
      {"concat past the text bound", {method(str(longText), "concat", {str(longText), str("x")})}},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    Error error;
    // The returned value is left aside; what counts is that the run comes back at all and reports
    // the exhausted budget.
    rt.run(c.program, &error);
    EXPECT_EQ(error.code(), kZMPErrorBudgetExhausted) << c.name;
  }
}

TEST(ScriptStringMethodTest, CanonicalDecompositionMatchesTheNormalizerWhateverTheRunsOfMarks) {
  // Random texts of letters, precomposed letters (some decomposing over several levels), marks of
  // many combining classes in long runs, Hangul syllables, code points beyond the BMP and lone
  // surrogates, against the normalizer's own decomposition of the whole text.
  const std::u16string pieces[] = {
      u"a",      u"Z",      u" ",          u"\u00E9",     u"\u00C5",
      u"\u01D6", u"\u1E9B", u"\u2126",     u"\u0344",     u"\u0F73",
      u"\uAC00", u"\uAC01", u"\u1100",     u"\u1161",     u"\u0301",
      u"\u0316", u"\u0327", u"\u031B",     u"\u0345",     u"\u0F71",
      u"\u05B0", u"\u093C", u"\U0001D15E", u"\U0001D165", std::u16string(1, char16_t(0xD800))};
  // ICU calls do nothing once this holds a failure, so it must start as success; it is then
  // carried through all rounds.
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not deleted here.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  // The fixed seed gives the same texts on every run, so the round number in a failure is enough
  // to find the text again.
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    std::u16string text;
    // Counts pieces, from 0 to 299, so the empty text can occur too; a piece beyond the BMP adds
    // two code units.
    const size_t length = random() % 300;
    // Many rounds are mostly marks, so that runs grow long.
    const size_t marksFrom = round % 2 ? 14 : 0;
    // Odd rounds draw from index 14, U+0301, to the end of the table, even rounds from all of it.
    // The order of the table therefore matters: a piece inserted before U+0301 would shift where
    // the marks begin.
    for (size_t i = 0; i < length; ++i) text += pieces[marksFrom + random() % (std::size(pieces) - marksFrom)];
    // This constructor refers to the characters of text without copying them, so text must stay
    // unchanged and alive while source is in use.
    icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
    icu::UnicodeString expected = nfd->normalize(source, status);
    ASSERT_TRUE(U_SUCCESS(status));
    // The length is passed along because the buffer need not end in a zero. Both sides are
    // compared code unit by code unit, so a wrong order among marks fails even where the texts
    // would look the same.
    EXPECT_EQ(
        ZMPStringCommandEvaluator::canonicalDecomposition(text),
        ZMPString(reinterpret_cast<const char16_t*>(expected.getBuffer()), static_cast<size_t>(expected.length())))
        << round;
  }
  // Canonically equivalent orders of the same marks find each other.
  expectProgramText("marks in either order",
                    {method(str("yx\xCC\x96\xCC\x81z"), "indexOf", {str("x\xCC\x81\xCC\x96")})}, "1");
}

}  // namespace script_test::string_method_test
