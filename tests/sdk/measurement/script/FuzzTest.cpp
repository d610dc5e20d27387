// Random programs and entity trees through conversion, evaluation, collection and host
// conversion: nothing may crash, hang or grow without bound. Every build runs the same programs
// (a fixed seed and a fixed number of runs), so a failure repeats; CORV_SCRIPT_FUZZ_SEED and
// CORV_SCRIPT_FUZZ_RUNS explore further by hand.
#include <sys/resource.h>

#include <cstdlib>
#include <random>
#include <string>

#include "ScriptTestSupport.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"

namespace script_test::fuzz_test {

namespace {

// Used when the environment names no seed. A different value replaces every program that a default
// run replays.
const uint64_t kDefaultSeed = 20240611;
const size_t kDefaultRuns = 1000;

// Text that atoll cannot read gives 0, and zero or a negative count falls back to the default, so
// the test runs at least one program, as its closing expectation demands.
size_t fuzzRuns() {
  if (const char* text = std::getenv("CORV_SCRIPT_FUZZ_RUNS")) {
    long long runs = std::atoll(text);
    if (runs > 0) return static_cast<size_t>(runs);
  }
  return kDefaultRuns;
}

// Any text that is set is taken as it is, without the fallback of the run count: text that does
// not start with a number gives seed 0.
uint64_t fuzzSeed() {
  if (const char* text = std::getenv("CORV_SCRIPT_FUZZ_SEED")) return std::strtoull(text, nullptr, 10);
  return kDefaultSeed;
}

// Commands in use by programs, plus names that reach the call-by-name fallback.
const char* const kCommands[] = {
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12", "13",      "15", "16", "17",
    "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "32",      "34", "36", "37",
    "38", "39", "40", "41", "42", "43", "44", "45", "46", "47", "50", "51", "52", "53",      "54", "55", "56",
    "57", "58", "59", "60", "61", "62", "63", "64", "65", "66", "99", "f",  "g",  "require",
};
// Operators with their usual two operands.
const char* const kOperators[] = {"0",  "1",  "10", "12", "18", "19", "20", "21", "23", "24", "25",
                                  "26", "29", "30", "32", "37", "56", "57", "59", "60", "61", "62"};
// Methods of arrays and strings, and names no value answers to.
const char* const kMethods[] = {"concat",
                                "every",
                                "filter",
                                "forEach",
                                "hasOwnProperty",
                                "indexOf",
                                "join",
                                "lastIndexOf",
                                "map",
                                "pop",
                                "push",
                                "reduce",
                                "reduceRight",
                                "reverse",
                                "shift",
                                "slice",
                                "some",
                                "sort",
                                "splice",
                                "toString",
                                "unshift",
                                "charAt",
                                "match",
                                "replace",
                                "search",
                                "split",
                                "substring",
                                "toLowerCase",
                                "toLocaleLowerCase",
                                "toUpperCase",
                                "toLocaleUpperCase",
                                "trim",
                                "getVersion",
                                "f",
                                "nothing"};
// The pool is kept small so that separate statements often meet on the same variable or property.
// The test later looks up a, b, c, f and g as globals, so what programs leave under those names
// also reaches the host conversions.
const char* const kNames[] = {
    "a",         "b", "c", "f", "g", "length", "0", "1", "toString", "hasOwnProperty", "push", "internal.platform",
    "getVersion"};

// All choices draw from one random sequence, so the draws and their order are part of what a seed
// means: adding, removing or moving one changes everything generated after it. Depth bounds the
// recursion, since nested statements get one level less and statement() yields only a leaf once
// none is left.
class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  // Not std::uniform_int_distribution: its output differs between standard libraries, and a seed
  // should replay the same programs everywhere.
  int below(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }
  // True for draws below percent: chance(30) holds for 0 to 29, so 0 never holds and 100 always
  // does.
  bool chance(int percent) { return below(100) < percent; }

  std::string name() { return kNames[below(static_cast<int>(std::size(kNames)))]; }
  std::string method() { return kMethods[below(static_cast<int>(std::size(kMethods)))]; }

  // Draws 4 to 7 all reach the default, so half of the literals are names from the shared pool,
  // which serve as property keys as well as texts.
  ZMPRuntimeEntity literal() {
    switch (below(8)) {
      case 0: return ZMPRuntimeEntity::number(below(5));
      case 1: {
        // Edges of number handling: a fraction, a negative, the point where JavaScript switches to
        // exponent notation, 2^32 just past an unsigned 32-bit integer, 3e9 which fits unsigned
        // but not signed 32 bits, negative zero, a value near the largest double and the smallest
        // subnormal.
        const double specials[] = {0.5, -1, 1e21, 4294967296.0, 3e9, -0.0, 1e308, 5e-324};
        return ZMPRuntimeEntity::number(specials[below(8)]);
      }
      case 2: return ZMPRuntimeEntity::boolean(chance(50));
      case 3: return ZMPRuntimeEntity::string(randomText());
      default: return ZMPRuntimeEntity::string(name());
    }
  }

  // Gives 0 to 5 characters. Outside pattern mode each is any byte from 0 to 255, so texts may
  // hold NUL or be invalid UTF-8.
  std::string randomText() {
    std::string text;
    int n = below(6);
    // Now and then a text of pattern syntax, for the methods that take regular expressions.
    static const char kPatternSyntax[] = "()[]{}*+?|^$.\\,-ab01";
    // Drawn once for the whole text, so a text is either all pattern syntax or all arbitrary
    // bytes. The sizeof minus 1 below keeps the array's closing NUL out of the choice.
    bool pattern = chance(30);
    for (int i = 0; i < n; ++i)
      text.push_back(pattern ? kPatternSyntax[below(sizeof(kPatternSyntax) - 1)] : static_cast<char>(below(256)));
    return text;
  }

  // A statement likely to do something: the argument shapes its command expects.
  ZMPRuntimeEntity statement(int depth) {
    // This leaf ends the recursion. A quarter of the statements stop here even with depth left,
    // which keeps trees from all growing to full size.
    if (depth <= 0 || chance(25)) return chance(50) ? literal() : read(name());
    // Cases 0 to 16 have their own shapes, and draw 17 falls to the default, so about one in
    // eighteen of these statements is arbitrary.
    switch (below(18)) {
      case 0: return op("41", ZMPRuntimeEntity::string(name()));
      case 1: return op("3", ZMPRuntimeEntity::string(name()), statement(depth - 1));
      case 2: return functionDeclaration(depth);
      case 3: return make(chance(50) ? "f" : "g", arguments(depth));
      case 4:
        return op("8", ZMPRuntimeEntity::string(name()), statement(depth - 1), ZMPRuntimeEntity::string(name()),
                  statement(depth - 1));
      case 5: return op("43", read(name()), ZMPRuntimeEntity::string(name()), statement(depth - 1));
      case 6: return op("16", statement(depth - 1), statement(depth - 1));
      // A method call: receiver, method name, argument list. One name in five comes from the
      // variable pool instead, which can hit a property the program stored itself.
      case 7: {
        std::vector<ZMPRuntimeEntity> operands;
        operands.push_back(statement(depth - 1));
        operands.push_back(ZMPRuntimeEntity::string(chance(80) ? method() : name()));
        operands.push_back(make(chance(50) ? "7" : "46", arguments(depth)));
        return make("2", std::move(operands));
      }
      case 8: return op("22", statement(depth - 1), make("46", arguments(depth)), make("46", arguments(depth)));
      // A loop whose condition may stay true for good, which leaves the instruction budget to end
      // it.
      case 9: return op("42", statement(depth - 1), statement(depth - 1), literal(), make("46", arguments(depth)));
      case 10: return make("7", arguments(depth));
      case 11: return make("53", arguments(depth));
      case 12: return op("36", statement(depth - 1));
      // The six for-in and for-of forms. The object is any statement, so they also meet values
      // that cannot be iterated.
      case 13: {
        const char* const forms[] = {"47", "54", "55", "64", "65", "66"};
        return op(forms[below(6)], ZMPRuntimeEntity::string(name()), statement(depth - 1),
                  make("46", arguments(depth)));
      }
      // A for (;;) loop: the list of names to copy per iteration, condition, step and body. The 0
      // to 2 names may repeat or may never have been declared.
      case 14: {
        std::vector<ZMPRuntimeEntity> names;
        for (int i = below(3); i > 0; --i) names.push_back(ZMPRuntimeEntity::string(name()));
        return op("63", make("7", std::move(names)), statement(depth - 1), statement(depth - 1),
                  make("46", arguments(depth)));
      }
      case 16: {
        // A string method on a text, with texts and numbers as arguments (patterns among them).
        std::vector<ZMPRuntimeEntity> operands;
        for (int i = below(3); i > 0; --i) operands.push_back(literal());
        return op("2", ZMPRuntimeEntity::string(randomText()), ZMPRuntimeEntity::string(method()),
                  make("7", std::move(operands)));
      }
      case 15:
        return op(kOperators[below(static_cast<int>(std::size(kOperators)))], statement(depth - 1),
                  statement(depth - 1));
      default: return anything(depth);
    }
  }

  // Any command with any operands, and now and then a malformed entity.
  ZMPRuntimeEntity anything(int depth) {
    // The type ranges from -1 to 5. The two changes are drawn independently, so about a quarter of
    // these entities stay exactly as default-constructed.
    if (chance(3)) {
      ZMPRuntimeEntity bad;
      if (chance(50)) bad.type = below(7) - 1;
      if (chance(50)) bad.value.push_back(literal());
      return bad;
    }
    return make(kCommands[below(static_cast<int>(std::size(kCommands)))], arguments(depth));
  }

  // Gives 0 to 3 statements and takes the one level off itself, so callers pass their own depth on
  // unchanged.
  std::vector<ZMPRuntimeEntity> arguments(int depth) {
    std::vector<ZMPRuntimeEntity> operands;
    int n = below(4);
    for (int i = 0; i < n; ++i) operands.push_back(statement(depth - 1));
    return operands;
  }

  // Operands are the name, the parameter list, then the body statements. The name is f or g,
  // because statement() calls just these two directly and the test invokes them from the host
  // afterwards. Parameters may repeat.
  ZMPRuntimeEntity functionDeclaration(int depth) {
    std::vector<ZMPRuntimeEntity> operands;
    operands.push_back(ZMPRuntimeEntity::string(chance(50) ? "f" : "g"));
    std::vector<ZMPRuntimeEntity> parameters;
    for (int i = below(3); i > 0; --i) parameters.push_back(ZMPRuntimeEntity::string(name()));
    operands.push_back(make("7", std::move(parameters)));
    for (auto& body : arguments(depth)) operands.push_back(std::move(body));
    return make(chance(70) ? "50" : "51", std::move(operands));
  }

  // A chain nested past the entity bound now and then.
  ZMPRuntimeEntity deepChain() {
    ZMPRuntimeEntity entity = literal();
    // Wraps the literal between 5 fewer and 4 more times than the bound, so chains land on both
    // sides of it.
    int depth = kZMPMaximumEntityDepth - 5 + below(10);
    // Built from the inside out in a loop, moving the chain into each new wrapper, so no level is
    // copied again and building needs no recursion.
    for (int i = 0; i < depth; ++i) entity = make(chance(50) ? "13" : "7", single(std::move(entity)));
    return entity;
  }

  // Without depth left the draw is limited to 0 to 4, the scalar cases, so arrays and dictionaries
  // stop nesting there.
  Value hostValue(int depth) {
    switch (depth <= 0 ? below(5) : below(8)) {
      case 0: return Value();
      case 1: return Value(chance(50));
      case 2: return Value(below(1000) - 500);
      case 3: return Value(randomText());
      // Multiples of 0.25 from 0 to 2, which a double holds exactly.
      case 4: return Value(0.25 * below(9));
      case 5: {
        Value array = Value::array();
        for (int i = below(4); i > 0; --i) array.mutableArray().push_back(hostValue(depth - 1));
        return array;
      }
      case 6: {
        Value dictionary = Value::dictionary();
        for (int i = below(4); i > 0; --i) dictionary.mutableDictionary().set(name(), hostValue(depth - 1));
        return dictionary;
      }
      default: return chance(80) ? Value(Data{1, 2, 3}) : Value(3.5);
    }
  }

 private:
  // Filled with push_back because a braced initializer list would copy the entity, which for a
  // deep chain means copying the whole tree at every level.
  static std::vector<ZMPRuntimeEntity> single(ZMPRuntimeEntity entity) {
    std::vector<ZMPRuntimeEntity> operands;
    operands.push_back(std::move(entity));
    return operands;
  }
  static ZMPRuntimeEntity make(const char* command, std::vector<ZMPRuntimeEntity> operands) {
    return ZMPRuntimeEntity::statementWith(command, std::move(operands));
  }
  template <class... Entities> static ZMPRuntimeEntity op(const char* command, Entities&&... entities) {
    std::vector<ZMPRuntimeEntity> operands;
    (operands.push_back(std::forward<Entities>(entities)), ...);
    return make(command, std::move(operands));
  }
  static ZMPRuntimeEntity read(const std::string& variable) {
    return make("15", single(ZMPRuntimeEntity::string(variable)));
  }

  // The test draws its budgets, statement counts and comparisons from this engine too, so one seed
  // fixes those along with the programs.
  std::mt19937_64 random_;
};

}  // namespace

// Each program is 1 to 8 statements run in one global scope. Script errors are an expected
// outcome, but they must carry the script domain and a code from 2 to 18. What the program left in
// its globals then goes through the host conversions.
TEST(ScriptFuzzTest, RandomProgramsNeverCrashHangOrGrowWithoutBound) {
  const uint64_t seed = fuzzSeed();
  const size_t runs = fuzzRuns();
  // Printed up front: a crash would lose anything reported later.
  std::printf("script fuzz: CORV_SCRIPT_FUZZ_SEED=%llu CORV_SCRIPT_FUZZ_RUNS=%zu\n",
              static_cast<unsigned long long>(seed), runs);
  // Stdout is buffered when it goes to a file or pipe, so without the flush a crash could take the
  // seed with it.
  std::fflush(stdout);
  SCOPED_TRACE("CORV_SCRIPT_FUZZ_SEED=" + std::to_string(seed));
  Generator generator(seed);
  size_t programs = 0, failedRuns = 0, invalidPatterns = 0;
  size_t codes[19] = {};

  while (programs < runs) {
    // A fresh runtime per program keeps globals, objects and the instruction count from leaking
    // into the next one.
    ZMPRuntime rt;
    // Mostly short budgets so that many programs run; now and then the full one.
    rt.objectManager().setInstructionLimit(generator.chance(3) ? kZMPInstructionBudget : 20000);
    int statements = 1 + generator.below(8);
    for (int i = 0; i < statements; ++i) {
      ZMPRuntimeEntity entity =
          generator.chance(2) ? generator.deepChain() : generator.statement(1 + generator.below(6));
      Error error;
      ZMPValueRef value = ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(entity, &error);
      // Evaluated only if conversion succeeded. The error object is new for each statement, so a
      // failure ends that statement alone and the next one runs on whatever state it left.
      if (!ZMPHasError(&error)) ZMPEvaluator::evaluateStatement(value, rt.globalScope(), &error);
      if (ZMPHasError(&error)) {
        ++failedRuns;
        // An invalid regular expression reports the platform's own formatting error.
        if (error.domain() == kCocoaErrorDomain && error.code() == 2048) {
          ++invalidPatterns;
          // Skips the checks below, which an error from the platform's domain would fail.
          continue;
        }
        EXPECT_TRUE(error.domain() == kZMPErrorDomain) << error.description();
        EXPECT_TRUE(error.code() >= 2 && error.code() <= 18) << error.code();
        // The expectations above report a bad code but do not stop the test, so the index needs
        // its own range check.
        if (error.code() >= 0 && error.code() <= 18) ++codes[error.code()];
      }
    }
    // Collects while the globals still hold the program's values, so the lookups below would run
    // into anything freed too early.
    rt.objectManager().collectGarbage();

    // The host side: call what the program left behind, convert it both ways, compare it.
    const char16_t* globals[] = {u"a", u"b", u"c", u"f", u"g"};
    for (const char16_t* name : globals) {
      // The result is used without a null check, so the lookup must return a value even for a name
      // the program never declared.
      ZMPValueRef value = rt.globalScope()->valueForName(name);
      Error error;
      if (value->kind() == ZMPValueKind::Function) {
        // The program may have used up its budget, and without the reset the call could stop
        // before doing any work.
        rt.objectManager().resetInstructionCount();
        Value argument = generator.hostValue(3);
        ZMPValueRef converted = ZMPRuntimeEntityConverter::runtimeValueFromNSObject(argument, rt.globalScope(), &error);
        // The kind check above is what makes this cast valid. The function also receives itself as
        // second argument, and the call may end in an error: it only has to return.
        static_cast<ZMPFunctionValue&>(*value).invokeWithEvaluatedArguments({converted, value}, &error);
      }
      Error hostError;
      // Converting to a host value may fail, but whatever comes out must convert back without an
      // error.
      Value host = ZMPRuntimeEntityConverter::objectFromRuntimeValue(value, &hostError);
      Error backError;
      ZMPRuntimeEntityConverter::runtimeValueFromNSObject(host, rt.globalScope(), &backError);
      EXPECT_FALSE(ZMPHasError(&backError)) << host.description();
      Error textError;
      value->stringValueOrError(&textError);
      // The result is dropped, since only returning matters. One time in five the value is
      // compared with the global of its own name.
      value->isEqualToRuntimeValue(*rt.globalScope()->valueForName(globals[generator.below(5)]));
    }
    rt.objectManager().collectGarbage();

    // Text round trips never fail and settle after one pass.
    std::string bytes = generator.randomText() + generator.randomText();
    // The first pass may change invalid bytes; the second gets its output and must leave that
    // untouched.
    std::string once = ZMPUTF8FromString(ZMPStringFromUTF8(bytes));
    EXPECT_EQ(ZMPUTF8FromString(ZMPStringFromUTF8(once)), once);
    ZMPDoubleFromString(ZMPStringFromUTF8(bytes));

    ++programs;
    // Each run is bounded by its instruction budget; a run that escaped it would hang here and
    // be stopped by the test runner's time-out. Speed itself is not asserted (slow machines).
  }

  struct rusage usage {};
  // The peak covers the whole process, including tests that ran before this one. Dividing by 1024
  // to get megabytes relies on Linux reporting ru_maxrss in kilobytes.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("script fuzz: %zu programs, %zu ended in an error, peak RSS %ld MB\n", programs, failedRuns,
              usage.ru_maxrss / 1024);
  std::printf("script fuzz: errors by code:");
  // Starts at 2 because a lower code has already failed the expectation in the loop.
  for (int code = 2; code <= 18; ++code)
    if (codes[code]) std::printf(" %d:%zu", code, codes[code]);
  std::printf(", invalid patterns: %zu\n", invalidPatterns);
  EXPECT_GT(programs, 0u);
  EXPECT_LT(usage.ru_maxrss / 1024, 3072);
}

}  // namespace script_test::fuzz_test
