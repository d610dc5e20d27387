// The shapes of pattern whose compile grows fastest in the regular-expression engine, with what the
// engine alone took for them, for the tests that hold a run's price of a compile to the engine and
// the script benchmark that times the costliest pattern of each shape a run can pay for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZMPPatternShape {
  const char* name;
  // The pattern: the prefix, then the piece repeated, then the suffix.
  std::string prefix;
  std::string piece;
  // Pieces whose compile the engine did in at most 10 ms of CPU, and pieces whose compile took it
  // 100 ms or more (0: none up to a million), on the machine of bench/README.md ("Pattern
  // compiles"), best of three.
  size_t tenMillisecondCount;
  size_t slowCount;
  std::string suffix = "";
};

// Quantifiers (possessive, counted, plain, of nested groups), lookarounds, alternatives, classes,
// properties and sets closed over case, each repeated; and alternatives repeated inside groups
// nested as deep as the engine allows, each of which the compile passes over again.
const std::vector<ZMPPatternShape>& ZMPPatternShapes();

// The shape's pattern with that many pieces (UTF-8).
std::string ZMPShapePattern(const ZMPPatternShape& shape, size_t count);

// The most pieces whose compile a whole run's budget pays for.
size_t ZMPLargestPayableCount(const ZMPPatternShape& shape);
// The most pieces whose compile costs at most that work, as a run prices it (0: not even one).
size_t ZMPLargestCountWithin(const ZMPPatternShape& shape, int64_t work);
