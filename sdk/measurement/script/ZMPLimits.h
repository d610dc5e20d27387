// Bounds of one run of the script runtime: programs come from a server and must never hang the
// process, overflow its stack or exhaust its memory. Every bound fails with pixie code 18.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/foundation/Sanitizers.h"
#include "sdk/measurement/messages/ZMPBNestingDepth.h"

// Statement evaluations between two resets of the instruction counter: sized so that the costliest
// program stops within 40 ms of CPU time on a busy machine (bench/ScriptBench.cpp), which leaves
// room under the 50 ms that one event may take.
inline constexpr int64_t kZMPInstructionBudget = 800000;
// Thread CPU time one run (an event, a set-up statement, a program load) may take. The work units
// are the deterministic bound (a program fails at the same place on any machine); this deadline is
// the guarantee for whatever their prices miss. It is read from the thread's CPU clock whenever
// the work counted since the last read passes kZMPWorkPerClockRead, and by every native operation
// that runs long, between its chunks; going over it is the budget error, stated as a time. It
// leaves room under the 50 ms of an event for the collection that follows (its own allowance,
// below) and for the overshoot measured past it: the last chunk of a run the clock stopped, and
// the engine's own work on the event, which took events the deadline stopped at 40 ms up to 55 ms
// of thread CPU through the engine.
// Builds with sanitizers or without optimisation run the same work many times slower: their
// deadline stretches alike, so that there too the work units, not the clock, stop ordinary
// programs.
#if CORV_ADDRESS_SANITIZER || CORV_THREAD_SANITIZER || !defined(__OPTIMIZE__)
inline constexpr int64_t kZMPBuildSlowdown = 25;
#else
inline constexpr int64_t kZMPBuildSlowdown = 1;
#endif
inline constexpr int64_t kZMPRunCpuTimeNanoseconds = 35'000'000 * kZMPBuildSlowdown;
// Work between two reads of the clock: about a fifth of a millisecond as priced (a read is a
// system call of a microsecond or two), so that even work priced ten times too low is caught
// within a few milliseconds.
inline constexpr int64_t kZMPWorkPerClockRead = int64_t(1) << 20;
// The work one native operation does between two looks at the clock: code units copied or
// converted, and element slots copied (each a reference count raised).
inline constexpr size_t kZMPCodeUnitsPerChunk = size_t(1) << 16;
inline constexpr size_t kZMPElementsPerChunk = size_t(1) << 12;
// Code units mapped to another case between two looks at the clock: a code unit that becomes three
// took 19 ns (a 64K piece 1.2 ms, with its output in fresh memory several), so that a piece of this
// length takes about as long as a copy's chunk.
inline constexpr size_t kZMPCodeUnitsPerMappedPiece = size_t(1) << 12;
// Objects freed between two looks at the clock by the release loop (a few microseconds of work
// unless one of them holds a large block).
inline constexpr size_t kZMPReleasesPerClockRead = 256;
// Nested statement evaluations on one thread (expressions inside expressions, calls inside calls).
inline constexpr int kZMPMaximumEvaluationDepth = 1000;
// Nesting of program entities converted to statements: the bound the message decoder keeps for
// programs, so that every program that decodes can load.
inline constexpr int kZMPMaximumEntityDepth = kZMPBMaxProgramNesting;
// Nesting of data converted to or from host objects, and of arrays converted to text.
inline constexpr int kZMPMaximumDataDepth = 200;
// Values visited by one conversion to host objects or one structural comparison (shared parts
// count once per visit, so that a small graph with much sharing cannot unfold into a huge tree).
inline constexpr size_t kZMPMaximumConversionNodes = size_t(1) << 18;
// Events one run of the editing callbacks may create; ordinary programs create one or two. Each is
// written by the engine like a logged event, which costs far more than a script statement.
inline constexpr size_t kZMPMaximumCreatedEvents = 10;
// Parameters of an event that scripts edit or create (the engine keeps far fewer).
inline constexpr size_t kZMPMaximumEventParameters = 100;
// Code units of one string made by the runtime.
inline constexpr size_t kZMPMaximumStringLength = size_t(1) << 22;
// Elements of one array (holes included: a long sparse array costs its length in every scan).
inline constexpr size_t kZMPMaximumArrayLength = size_t(1) << 18;
// The work of a run is counted in work units. One statement evaluation is kZMPWorkPerInstruction
// units; everything else a run does (texts and element slots walked, names looked up, values made,
// numbers formatted, patterns compiled) is priced in units by what it costs beside an evaluation
// in the release build, so that the instruction budget bounds the time of a run whatever the
// program does: every program stops within 50 ms of work (bench/ScriptBench.cpp measures the
// hostile ones). Work that streams through long texts is priced as it runs on a busy machine, where
// it slows down the most.
inline constexpr int64_t kZMPWorkPerInstruction = 256;
// A code unit read or compared at memory speed (copies into memory already there, comparisons of
// two long texts, whose speed is that of a memory bus other processes share).
inline constexpr int64_t kZMPWorkPerCodeUnit = 2;
// A code unit of a name hashed and compared on a lookup.
inline constexpr int64_t kZMPWorkPerNameUnit = 6;
// A code unit of a text made: allocation, first touch of the new memory and the copy.
inline constexpr int64_t kZMPWorkPerCodeUnitMade = 6;
// A code unit examined one at a time (searches, trimming), and one converted between UTF-16 and
// UTF-8.
inline constexpr int64_t kZMPWorkPerCodeUnitScanned = 20;
inline constexpr int64_t kZMPWorkPerCodeUnitConverted = 48;
// A code unit of a text read as a number.
inline constexpr int64_t kZMPWorkPerDigit = 40;
// A code unit checked for canonical decomposition, and one brought into it (a Hangul syllable
// becomes three letters, each with its place in the original).
inline constexpr int64_t kZMPWorkPerCodeUnitChecked = 48;
inline constexpr int64_t kZMPWorkPerCodeUnitDecomposed = 512;
// A code unit mapped to another case (each one read and each one written): a mapping that
// lengthens the text takes the slow path.
inline constexpr int64_t kZMPWorkPerCodeUnitMapped = 96;
// An element slot visited, copied or moved.
inline constexpr int64_t kZMPWorkPerElement = 96;
// A name looked up, bound, removed or listed in one property map or scope (its hash and probe;
// the name's code units are charged besides).
inline constexpr int64_t kZMPWorkPerBinding = 96;
// A scope made (for a call, a block, a loop iteration) besides its allocation, and a binding made
// besides its lookup and allocation (the table grows).
inline constexpr int64_t kZMPWorkPerScope = 256;
inline constexpr int64_t kZMPWorkPerBindingMade = 128;
// A function value made (a closure), besides the allocation noted for it: its object, control
// block, parameter list and shared body are allocations of their own, in memory that an event
// which keeps its closures touches for the first time, through the allocator's slow path (closures
// kept in a loop took about 3 microseconds each on a quiet machine, some 150 statements of a
// counting loop, and up to twice that on a loaded one, where a first touch costs the most).
inline constexpr int64_t kZMPWorkPerFunctionMade = 49152;
// An object visited by a collection, and one looked at by its sweep. A collection runs after each
// event, so the next run starts with the work of the last one already counted.
inline constexpr int64_t kZMPWorkPerMarkVisit = 256;
inline constexpr int64_t kZMPWorkPerSweep = 64;
// Thread CPU time the collection after a run may add to the run's own (the run stops at
// kZMPRunCpuTimeNanoseconds, so that both fit within the 50 ms of an event). A collection that
// cannot finish in it stops, frees nothing, and runs again first thing in the next run, under that
// run's clock. Objects marked or swept between two looks at the clock:
inline constexpr int64_t kZMPCollectionCpuTimeNanoseconds = 6'000'000 * kZMPBuildSlowdown;
// The allowance of the collection after a run that the deadline stopped, which has already taken
// its whole time and some of the margin under the 50 ms of an event: what such a collection leaves
// (its marking, the objects the stopped run dropped) waits for the next run, under that run's
// clock.
inline constexpr int64_t kZMPCollectionCpuTimeAfterDeadlineNanoseconds = 2'000'000 * kZMPBuildSlowdown;
inline constexpr size_t kZMPObjectsPerCollectionChunk = size_t(1) << 10;
// A script log line, which the monitor formats, samples and writes on its own queue.
inline constexpr int64_t kZMPInstructionsPerLogLine = 1024;
// A call into the host for a setting or the app's metadata (its own work is unknown here).
inline constexpr int64_t kZMPInstructionsPerHostCall = 32;
// A value converted for the host (ZMPRuntimeEntityConverter.cpp).
inline constexpr int64_t kZMPInstructionsPerHostValue = 9;
// A parameter bound by a call.
inline constexpr int64_t kZMPWorkPerParameter = 256;
// A value, binding or buffer allocated (and later freed), and each byte of it (memory the process
// touches for the first time costs a page fault per page). A program that keeps what it makes
// grows the heap into fresh memory at every step: on a loaded virtual machine, where a page fault
// leaves the guest, keeping small objects took three to six times what two units a byte paid for
// (a kept empty array, with its tracking, about a microsecond), and the CPU deadline stopped them.
inline constexpr int64_t kZMPWorkPerAllocation = 448;
inline constexpr int64_t kZMPWorkPerAllocatedByte = 6;
// A large block (a long text, the slots of a long array) may come fresh from the system, every
// page of it faulting on first touch, and on a virtual machine a fault costs tens of microseconds
// (ten nanoseconds a byte, far more than the copy that fills it). The runtimes keep freed blocks
// for reuse (ZMPStorage.h), so that most events find theirs already in place; a block is priced
// as fresh all the same, so that a program stops at the same place whatever the cache holds.
inline constexpr size_t kZMPFreshAllocationBytes = size_t(64) << 10;
inline constexpr int64_t kZMPWorkPerFreshByte = 48;
// A number formatted as text, or read from text (its digits are charged besides).
inline constexpr int64_t kZMPWorkPerNumberFormatted = 1024;
inline constexpr int64_t kZMPWorkPerNumberRead = 128;
// A code unit of a regular expression compiled, and each character class or property in it. The
// engine's compile of one code unit took 25 to 65 ns at best on a shared machine (a literal about
// 30, the longer the text the more; an alternative, the dearest, 55 to 65), priced at 160 ns.
inline constexpr int64_t kZMPWorkPerPatternUnit = 2048;
inline constexpr int64_t kZMPInstructionsPerPatternSet = 4096;
// The memory the engine's compile fills for each code unit (its program and its working copies of
// the pattern): up to 30 bytes a code unit (alternatives and groups), charged as a block, so that a
// long pattern pays for its fresh memory (a pattern of 79K alternatives took 7 ms to compile in
// memory used before and 22 ms in fresh memory, 470 page faults).
inline constexpr size_t kZMPPatternBytesPerUnit = 32;
// A property (\p{L}, [:alpha:]) besides its set: the engine builds it from its tables, 40 to 80
// microseconds a property at best (a class of literal members takes one or two), priced at twice
// that with its set.
inline constexpr int64_t kZMPInstructionsPerPatternProperty = 4096;
// The engine's compile grows with the square of a pattern: each quantifier and lookaround makes it
// pass over the program it has built so far, so that a compile costs about the pattern's length
// times the number of them (a*+ written 32,768 times, 98K code units, took 4.5 s). Priced per
// code unit of the whole pattern, for each one: the costliest measured, with every kind of piece
// before it (alternatives, the dearest, and groups), at about three times its best time
// (bench/README.md, "Pattern compiles"). A counted quantifier ({n}, {n,}, {n,m} with any mark) cost
// up to 10 ns a code unit of the pattern, a possessive one (*+, ++, ?+) 2.5, another quantifier of a
// group 1.3 (a star on nested groups, ((a)*)*), a lookbehind 0.19 and every other quantifier or
// lookaround less than 0.15.
inline constexpr int64_t kZMPWorkPerCountedQuantifierUnit = 384;
inline constexpr int64_t kZMPWorkPerPossessiveQuantifierUnit = 96;
inline constexpr int64_t kZMPWorkPerGroupQuantifierUnit = 48;
inline constexpr int64_t kZMPWorkPerQuantifierUnit = 8;
// A code unit of the body of a lookbehind or of a quantified group, which the compile passes over
// once more (to bound the length a lookbehind matches, to see whether a repeated group may match
// empty), and once for each such group around it: lookbehinds nested 99 deep (the engine's most)
// around 23,000 alternatives took 43 to 69 ms to compile, and starred groups so nested 27 ms, at a
// price of one run's budget. The dearest measured, a counted possessive group around alternatives,
// 15 ns a code unit for each group around it (a star or a lookbehind 8 to 11), priced at three times.
inline constexpr int64_t kZMPWorkPerPassedBodyUnit = 576;
// A code point of a set that a pattern ignoring case closes over case: the engine closes each class
// (each nested one, and the one around it again) and each property, a step for every code point it
// holds. A class of every code point took 4.7 to 6.5 ms at best (the least of several runs on a
// shared machine), about 5 ns a code point wherever it lies (a BMP range of 65,536 code points
// 0.33 ms, \w's 140,000 0.70 ms), and 9 to 11 ms with busy threads on every core; priced at 10 ns,
// half a statement of a counting loop. A code point that has other cases costs the closing far more
// (\p{Lu}, 1,831 upper-case letters, 0.14 ms: 75 ns each), priced at 160 ns besides, for at most
// kZMPCaseVariantCodePoints of them in each set closed (ZMPPatternReader.h). So a class the reader
// cannot size costs some 600,000 statements, a property inside a class (closed twice) more than a
// run's budget when it holds nearly every code point (\p{Any}, [\S]), which refuses it before the
// engine starts, while a property of letters (\p{L}, 136,000 code points: 1.0 ms) costs about an
// eighth of a run's budget, twice that in a class.
inline constexpr int64_t kZMPWorkPerCaselessCodePoint = kZMPWorkPerInstruction / 2;
inline constexpr int64_t kZMPWorkPerCaseVariantCodePoint = 2048;
// A character name looked up by a pattern (\N{...}, or a property given with a value such as
// \p{na=...}): the engine searches its table of names, from its first group of names on, for each
// one, up to 0.23 ms for a name near the table's end on a quiet machine and 0.32 ms inside a class
// or ignoring case, some fifteen thousand statements of a counting loop; priced at two thirds more.
inline constexpr int64_t kZMPInstructionsPerNamedCharacter = 24576;
// Bytes of objects, properties, elements and texts made between two resets (as the allocator
// spends them: object, control block, allocator header and heap text), plus what the last
// collection found reachable. The host may set a limit between the two bounds below.
inline constexpr size_t kZMPDefaultRunAllocation = size_t(32) << 20;
inline constexpr size_t kZMPMinimumRunAllocation = size_t(1) << 20;
inline constexpr size_t kZMPMaximumRunAllocation = size_t(256) << 20;
// One regular-expression match may run this many ticks of the engine; each tick is charged as this
// many evaluations. A tick is ten thousand backtracking steps, and between two steps the engine
// may scan the subject forward or compare a set or a folded case for every code unit, which no
// step counts: a tick took from a tenth of a millisecond (a lazy loop) to two and a half (a
// possessive word class on a long subject) on a busy machine, about a millisecond for a greedy
// loop that backs off. The clock is read at every tick.
inline constexpr int32_t kZMPRegularExpressionTickLimit = 16;
inline constexpr int64_t kZMPInstructionsPerRegularExpressionTick = 32768;
// A backtracking step of a search that no tick counts: the engine counts a tick every ten thousand
// states it saves, so a search that ends between two ticks has taken up to that many steps that
// none counted. A state saved and restored took about thirteen nanoseconds on a quiet machine
// (^(a+)+$ on a dozen a's, four thousand steps in 52 microseconds); priced at twice that.
inline constexpr int64_t kZMPWorkPerUntickedRegularExpressionStep = 104;
// A word of the engine's frame copied by a state saved (besides the step's own price): each state
// saved copies the whole frame, three words for each capture group. With 1,000 groups 20,000
// states took 33 ms (some 0.5 ns a word), with 10,000 groups one tick 164 ms in one step of the
// engine; priced at about twice that. So a tick of a pattern with more than some forty groups costs
// more than one position may (kZMPRegularExpressionPositionShare), and its match is refused before
// the engine starts.
inline constexpr int64_t kZMPWorkPerSavedStateWord = 12;
// A pattern with backreferences, per square code unit of its subject, plain and when it may ignore
// case: at one position the engine may compare captures of every length (their comparisons count
// no tick), about a quarter and four nanoseconds per square unit on a quiet machine, and up to
// twice that on a loaded one (a short subject matched again and again took 0.33 to 0.47).
inline constexpr int64_t kZMPWorkPerBackreferenceUnitSquared = 6;
inline constexpr int64_t kZMPWorkPerCaselessBackreferenceUnitSquared = 96;
// One position of a match may be charged at most this fraction of a whole run's budget: a match
// whose one position could cost more (a backreference on a long subject) is refused before it
// starts, since the engine cannot be stopped inside it.
inline constexpr int64_t kZMPRegularExpressionPositionShare = 8;
// A statement converted from a program entity (its object, its operand list, its name read and
// looked up in the command table), and a literal converted (its value made), besides the work
// priced above: loading long programs into memory the process touches for the first time took
// five to twelve times the price of that work alone (bench/ScriptBench.cpp, "Convert" programs),
// and on a loaded machine up to two microseconds a statement, as much as fifty statements of a
// counting loop: a function of twenty thousand statements ran into the CPU deadline with half its
// budget left. Priced so, a body of about thirteen thousand statements is the most one run loads.
inline constexpr int64_t kZMPWorkPerStatementConverted = 12288;
inline constexpr int64_t kZMPWorkPerLiteralConverted = 4096;
// A position a regular-expression search tries a match at (besides the pattern's code units), and
// the matcher each search sets up (its object, its backtracking stack and its bounds): a program
// of short searches and little else took about twice its price without it. The engine asks the
// search's progress callback at every position: a one-letter pattern that misses across a long
// text took seven to ten nanoseconds a position on a loaded machine, over twice what 48 units
// paid for, and ran into the CPU deadline.
inline constexpr int64_t kZMPWorkPerMatchPosition = 128;
// A code unit of a pattern that may ignore case, compared at a position a search moves on from:
// the engine folds the case of both sides as it compares a literal run. A literal of a thousand
// units that nearly matches at every position of a long subject ran about five nanoseconds a unit
// on a loaded machine (three to four times a plain comparison), and, priced as one, into the CPU
// deadline with half the budget left.
inline constexpr int64_t kZMPWorkPerCaselessPatternUnitCompared = 64;
// A position tried by a pattern whose word boundaries follow Unicode's rules (flag w): the engine
// asks a break iterator there, about fifteen nanoseconds a position on a loaded machine, where
// priced as an ordinary position a search over a long text took half the run's CPU time.
inline constexpr int64_t kZMPWorkPerUnicodeWordPosition = 128;
inline constexpr int64_t kZMPWorkPerMatch = 4096;
