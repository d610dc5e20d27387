// Bounds of one run of the script runtime: programs come from a server and must never hang the
// process, overflow its stack or exhaust its memory. Every bound fails with pixie code 18.
#pragma once

#include <cstddef>
#include <cstdint>

// Statement evaluations between two resets of the instruction counter.
inline constexpr int64_t kZMPInstructionBudget = 1000000;
// Nested statement evaluations on one thread (expressions inside expressions, calls inside calls).
inline constexpr int kZMPMaximumEvaluationDepth = 1000;
// Nesting of program entities converted to statements.
inline constexpr int kZMPMaximumEntityDepth = 500;
// Nesting of data converted to or from host objects, and of arrays converted to text.
inline constexpr int kZMPMaximumDataDepth = 200;
// Values visited by one conversion to host objects or one structural comparison (shared parts
// count once per visit, so that a small graph with much sharing cannot unfold into a huge tree).
inline constexpr size_t kZMPMaximumConversionNodes = size_t(1) << 18;
// Code units of one string made by the runtime.
inline constexpr size_t kZMPMaximumStringLength = size_t(1) << 22;
// Elements of one array.
inline constexpr size_t kZMPMaximumArrayLength = size_t(1) << 20;
// Approximate bytes of objects, properties, elements and texts made between two resets, plus
// what the last collection found reachable. Operations whose work grows with the size of their
// data (copies of long texts and of element lists) note that work the same way, so this bound
// also caps the work of one statement over large data.
inline constexpr size_t kZMPMaximumRunAllocation = size_t(256) << 20;
