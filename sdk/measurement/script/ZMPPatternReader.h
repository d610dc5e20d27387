// What the regular-expression engine builds and runs for a pattern, read from the pattern's text the
// way the engine reads it, so that a run can price a pattern before the engine compiles it.
#pragma once

#include <cstddef>
#include <string_view>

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
  // Code points the engine closes over case, a step for each: the content of each class built
  // where case is ignored (each nested class and the class around it alike, a negated one before
  // it is negated) and of each property there (its own closing, besides that of its class). A class
  // is sized exactly from its literal members and ranges and from the escapes of sets of a fixed
  // content (\w, \d, \s, \h, \v) at a bound of theirs; one holding anything else (a property, a
  // complement such as \S or \W, a nested class, a set operation, an escape the reader does not
  // size) counts as every code point, and so does every property.
  size_t caselessCodePoints = 0;
  // Character names the engine looks up: \N{...} and properties given with a value (\p{na=...}
  // looks a name up the same way).
  size_t namedCharacters = 0;
  // Quantifiers and alternatives outside classes, and whether a quantifier follows a group: the
  // backtracking a search may do grows with a power of the subject's length for each of the first,
  // and exponentially with a repeated group.
  size_t choices = 0;
  bool repeatedGroup = false;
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
