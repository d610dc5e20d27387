// What the regular-expression engine builds and runs for a pattern, read from the pattern's text the
// way the engine reads it, so that a run can price a pattern before the engine compiles it.
#pragma once

#include <cstddef>
#include <string_view>

// Code points that have other cases (whose closing over case adds to a set): 2,884 in Unicode 15,
// with room for later versions. Closing a set adds at most these, and at most three for each code
// point it holds (no code point has more than three others of its case).
inline constexpr size_t kZMPCaseVariantCodePoints = 4096;

struct ZMPPatternReading {
  // False when the reader met something it does not follow through (in practice a pattern that
  // the engine refuses as well): every count below is then that of the raw text at its worst, each
  // sequence that could be a class, a property, a name or a backreference counted as one, every
  // set closed over case at its worst, every group repeated.
  bool readThrough = true;
  // Capture groups, numbered and named.
  size_t captureGroups = 0;
  // Backreferences (\1 to \9, \k<name>) outside classes, and those of them read where case is
  // ignored: the engine compares each as one step, however long the captured text is.
  size_t backreferences = 0;
  size_t caselessBackreferences = 0;
  // Sets of code points the engine builds when it compiles: each class (a nested one, a POSIX
  // class and the top-level one each count) and each property (\p, \P); and those of them built
  // where case is ignored, which the engine closes over case (milliseconds for a large set).
  size_t sets = 0;
  size_t caselessSets = 0;
  // The properties among the sets (\p, \P and POSIX classes), which the engine builds from its
  // tables of character properties, far more slowly than a class of literal members.
  size_t properties = 0;
  // Code points the engine closes over case, a step for every one and a dearer one for each that
  // has other cases: the content of each class built where case is ignored (each nested class and
  // the class around it alike, a negated one before it is negated) and of each property there (its
  // own closing, besides that of its class), summed over every set closed; and the same sum with
  // each set counted at most at the number of code points that have other cases
  // (kZMPCaseVariantCodePoints). A class is sized from its literal members and ranges, the escapes
  // of sets of a fixed content (\w, \d, \s, \h, \v) at a bound of theirs, each property and POSIX
  // class at the size of the engine's set for it, and each nested class at what its closing can
  // make of it; set operations at the sum of their operands. A class holding anything else (a
  // complement such as \S or \W, an escape the reader does not size, a property the engine's sets
  // do not know by that name) counts as every code point, and so does such a property.
  size_t caselessCodePoints = 0;
  size_t caselessVariantCodePoints = 0;
  // Character names the engine looks up: \N{...} and properties given with a value (\p{na=...}
  // looks a name up the same way).
  size_t namedCharacters = 0;
  // Quantifiers and alternatives outside classes, and whether a quantifier follows a group: the
  // backtracking a search may do grows with a power of the subject's length for each of the first,
  // and exponentially with a repeated group.
  size_t choices = 0;
  bool repeatedGroup = false;
  // What makes the engine's compile grow with the square of a pattern: each of these costs the
  // compile a pass over the program built so far. Counted quantifiers ({n}, {n,}, {n,m}, whatever
  // mark follows) cost the most, then possessive ones (*+, ++, ?+), then the other quantifiers of a
  // group ((...)*, lazy or not), and the other quantifiers (*, +, ?) and lookarounds ((?=, (?!,
  // (?<=, (?<!) least.
  size_t countedQuantifiers = 0;
  size_t possessiveQuantifiers = 0;
  size_t groupQuantifiers = 0;
  size_t quantifiers = 0;
  size_t lookarounds = 0;
  // The code units of the bodies the compile passes over once more, summed: each lookbehind's (to
  // bound the length it matches) and each quantified group's (whether it may match empty), so that
  // groups nested in each other count the innermost body once for each of them.
  size_t bodyUnitsPassed = 0;
  // Whether case-insensitive matching is on anywhere, and Unicode word boundaries (flag w).
  bool ignoresCase = false;
  bool unicodeWords = false;
};

// Reads the pattern as the engine does: \Q...\E quotes (to the end of the pattern when no \E
// follows), (?#...) comments, in free-spacing mode (x) white space and comments from # to the end
// of the line (in classes too), the flags i, x and w with the scope of their group, classes with
// nested classes and set operations, and every escape with its argument. Reads every pattern to
// its end.
ZMPPatternReading ZMPReadPattern(std::u16string_view pattern);
