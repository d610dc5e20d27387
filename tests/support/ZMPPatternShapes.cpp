// The engine's costliest pattern shapes and the run's price of them.
#include "tests/support/ZMPPatternShapes.h"

#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPRegularExpression.h"
#include "sdk/measurement/script/ZMPText.h"

namespace {

// Holds the table of pattern shapes and works out how many pieces of a shape fit a given price.
// ZMPShapePattern joins a row's prefix, repeated piece and suffix, and the count search calls it
// for each size it tries. The price comes from ZMPRegularExpression::compileWork, so the search
// goes by computed work and not by the clock.
std::string repeated(const std::string& text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

}  // namespace

const std::vector<ZMPPatternShape>& ZMPPatternShapes() {
  // Built on the first call and kept from then on, so the returned reference stays valid. A row
  // gives name, prefix, piece, ten-millisecond count and slow count; a row without a sixth value
  // gets the empty default suffix.
  static const std::vector<ZMPPatternShape> shapes = {
      {"possessive star", "", "a*+", 1952, 8192},
      {"possessive option", "", "a?+", 2240, 8192},
      {"counted possessive", "", "a{2}+", 784, 4096},
      {"counted group", "", "(ab){2}", 816, 4096},
      {"open count", "", "a{2,}", 1056, 4096},
      {"lookbehind", "", "(?<=a)", 5504, 32768},
      {"negative lookbehind", "", "(?<!a)", 5504, 32768},
      {"plus", "", "a+", 16128, 65536},
      {"group plus", "", "(?:a)+", 8704, 32768},
      {"lookahead of a plus", "", "(?=a+)", 7424, 32768},
      {"starred groups nested 32 deep", "", repeated("(", 32) + "a" + repeated(")*", 32), 53, 256},
      {"plus groups nested 32 deep", "", repeated("(?:", 32) + "a" + repeated(")+", 32), 360, 2048},
      {"counted possessive after alternatives", repeated("|", 20000), "a{2}+", 46, 512},
      {"caseless possessive star", "(?i)", "a*+", 2016, 8192},
      {"caseless letters", "(?i)", "\\p{L}", 20, 256},
      {"caseless letters in a class", "(?i)", "[\\p{L}]", 10, 128},
      {"caseless POSIX class nested", "(?i)", "[[:alpha:]]", 7, 128},
      {"caseless cased letters", "(?i)", "[\\p{Lu}\\p{Ll}\\p{Lt}]", 30, 512},
      {"caseless complement", "(?i)", "[\\S]", 2, 32},
      {"caseless plane", "(?i)", "[\\x{0}-\\x{ffff}]", 49, 512},
      {"classes", "", "[ab]", 6016, 16384},
      {"properties", "", "\\p{L}", 264, 2048},
      {"literal", "", "a", 335872, 0},
      {"alternatives", "", "a|", 98304, 524288},
      // 98 deep: the engine refuses a hundredth group around the alternatives (the benchmark puts one
      // around every shape).
      {"lookbehinds nested 98 deep around alternatives", repeated("(?<=", 98), "a|", 4096, 65536, repeated(")", 98)},
      {"starred groups nested 98 deep around alternatives", repeated("(?:", 98), "a|", 4096, 49152, repeated(")*", 98)},
  };
  return shapes;
}

std::string ZMPShapePattern(const ZMPPatternShape& shape, size_t count) {
  return shape.prefix + repeated(shape.piece, count) + shape.suffix;
}

size_t ZMPLargestPayableCount(const ZMPPatternShape& shape) {
  return ZMPLargestCountWithin(shape, kZMPInstructionBudget * kZMPWorkPerInstruction);
}

size_t ZMPLargestCountWithin(const ZMPPatternShape& shape, int64_t work) {
  auto payable = [&](size_t count) {
    return ZMPRegularExpression::compileWork(ZMPStringFromUTF8(ZMPShapePattern(shape, count))) <= work;
  };
  // low is 0 or a count found payable, and high ends as one that is not; a price that fell as
  // pieces were added would break the search. With a true limit of 5, doubling finds 1, 2 and 4
  // payable and 8 not, then halving tries 6 and 5 and returns 5.
  size_t low = 0, high = 1;
  while (payable(high)) {
    low = high;
    high *= 2;
  }
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    (payable(middle) ? low : high) = middle;
  }
  return low;
}
