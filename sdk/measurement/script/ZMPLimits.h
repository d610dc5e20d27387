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
// Elements of one array (holes included: a long sparse array costs its length in every scan).
inline constexpr size_t kZMPMaximumArrayLength = size_t(1) << 18;
// Work that grows with data (slots scanned, elements copied or compared, text copied, hashed,
// compared or searched) is charged to the instruction budget: this many element steps, or this
// many code units of text, count as one evaluation. Each is cheaper than the cheapest statement
// evaluation, so that the budget bounds the time of one run whatever the data.
inline constexpr size_t kZMPElementStepsPerInstruction = 4;
inline constexpr size_t kZMPCodeUnitsPerInstruction = 128;
// Names and texts up to this length are handled within the cost of the statement that uses them.
inline constexpr size_t kZMPFreeTextLength = 64;
// Bytes of objects, properties, elements and texts made between two resets (as the allocator
// spends them: object, control block, allocator header and heap text), plus what the last
// collection found reachable. The host may set a limit between the two bounds below.
inline constexpr size_t kZMPDefaultRunAllocation = size_t(32) << 20;
inline constexpr size_t kZMPMinimumRunAllocation = size_t(1) << 20;
inline constexpr size_t kZMPMaximumRunAllocation = size_t(256) << 20;
// One regular-expression match may run this many ticks of the engine (a tick is a few thousand
// engine steps, a fraction of a millisecond); each tick is charged as this many evaluations.
inline constexpr int32_t kZMPRegularExpressionTickLimit = 16;
inline constexpr int64_t kZMPInstructionsPerRegularExpressionTick = 1024;
