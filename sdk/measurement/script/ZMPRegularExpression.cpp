// Regular-expression matching for the string methods, through the platform's regular expressions.
#include "sdk/measurement/script/ZMPRegularExpression.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/RegularExpression.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPPatternReader.h"

namespace {

// Backtracking state one match may use, as the engine counts it: it keeps its state in 8-byte
// entries but takes the limit as 4-byte ones, so that this is 1 MiB of memory. A stack that grows
// is fresh memory, each page a fault inside one step of the engine, where no clock is read.
constexpr int32_t kStackLimit = 1 << 19;
// Positions a search tries between two looks at the elapsed time, at most (each may scan the rest
// of the subject), and the time between two reads of the run's CPU clock. The positions between
// looks start at one and double while the looks come close together: positions that scan a long
// subject each are looked after one by one, cheap ones a few at a time.
constexpr int64_t kMostPositionsPerTimeLook = 16;
constexpr auto kTimeBetweenClockReads = std::chrono::microseconds(250);
constexpr auto kTimeBetweenLooks = std::chrono::microseconds(20);

// The engine counts a tick every ten thousand states it saves.
constexpr size_t kStepsPerTick = 10000;

// The words of the engine's frame for a pattern read so, at most: every state the engine saves is a
// copy of the whole frame, which holds a few words of its own, three for each capture group, up to
// two for each counted loop (a counter and a place) and one for each other loop of a group (the
// place it started at, when it may match empty), as the time of a state saved grew with each.
constexpr size_t kFrameWordsOfItsOwn = 4;
size_t frameWords(const ZMPPatternReading& reading) {
  constexpr size_t kMost = size_t(1) << 40;
  return kFrameWordsOfItsOwn + 3 * std::min(reading.captureGroups, kMost) +
         2 * std::min(reading.countedQuantifiers, kMost) + std::min(reading.groupQuantifiers, kMost);
}

// The copies of the frame one tick's states make: a pattern of thousands of groups makes each state
// saved a copy of tens of kilobytes, and a tick, the only place a match stops, far longer than its
// price without them.
int64_t frameCopiesWork(const ZMPPatternReading& reading, size_t states) {
  return ZMPObjectManager::priced(states, ZMPObjectManager::priced(frameWords(reading), kZMPWorkPerSavedStateWord));
}

// The work of trying a match at one position of a subject of that length, at its worst. Without
// backreferences the engine counts its steps in ticks, which are charged as they come, each with
// the frames its states copy. A backreference is compared in one step, with no tick, however long
// the captured text: a pattern such as ^(a*?)\1\1x compares captures of every length at one
// position, a number of code units that grows with the square of the subject's length, and case
// folding (a pattern that may ignore case) makes each comparison many times slower.
int64_t tickWork(const ZMPPatternReading& reading) {
  return ZMPObjectManager::priced(static_cast<size_t>(kZMPInstructionsPerRegularExpressionTick),
                                  kZMPWorkPerInstruction) +
         frameCopiesWork(reading, kStepsPerTick);
}

int64_t backreferenceWork(const ZMPPatternReading& reading, size_t subjectLength) {
  int64_t work = 0;
  if (reading.backreferences > 0) {
    const int64_t perUnit = reading.caselessBackreferences > 0 ? kZMPWorkPerCaselessBackreferenceUnitSquared
                                                               : kZMPWorkPerBackreferenceUnitSquared;
    const size_t n = std::min(subjectLength, size_t(1) << 24);
    work += ZMPObjectManager::priced(n * n, perUnit);
  }
  return work;
}

// The backtracking steps a search may take after its last tick, which no tick counts, at their
// worst: none for a pattern without quantifiers or alternatives (it never backtracks), for one
// with them a power of the subject's length (each choice, at each position the search starts
// from), and a whole tick's worth for a repeated group, whose backtracking grows exponentially
// (^(a+)+$ takes four thousand steps on a dozen a's). The search is charged them up front.
int64_t untickedStepWork(const ZMPPatternReading& reading, size_t subjectLength) {
  size_t steps = 0;
  if (reading.repeatedGroup) {
    steps = kStepsPerTick;
  } else if (reading.choices > 0) {
    steps = 1;
    for (size_t i = 0; i <= reading.choices && steps < kStepsPerTick; ++i) steps *= subjectLength + 1;
    steps = std::min(steps, kStepsPerTick);
  }
  return ZMPObjectManager::priced(steps, kZMPWorkPerUntickedRegularExpressionStep) + frameCopiesWork(reading, steps);
}

int64_t worstPositionWork(const ZMPPatternReading& reading, size_t subjectLength) {
  return tickWork(reading) + backreferenceWork(reading, subjectLength);
}

// The work of compiling a pattern of that many code units read so: each code unit and the memory the
// engine fills for it; for each quantifier and lookaround, a pass over the program compiled before
// it, which the whole pattern bounds; the bodies of lookbehinds and quantified groups passed over
// again; each set, and more for a property; each code point a set closed over case holds
// (a class the reader cannot size at every code point) and those of them that have other cases; and each character name
// looked up.
int64_t compileWorkOf(const ZMPPatternReading& reading, size_t patternLength) {
  const size_t quantified = reading.quantifiers + reading.lookarounds;
  const int64_t perUnit = kZMPWorkPerPatternUnit + ZMPObjectManager::priced(quantified, kZMPWorkPerQuantifierUnit) +
                          ZMPObjectManager::priced(reading.possessiveQuantifiers, kZMPWorkPerPossessiveQuantifierUnit) +
                          ZMPObjectManager::priced(reading.groupQuantifiers, kZMPWorkPerGroupQuantifierUnit) +
                          ZMPObjectManager::priced(reading.countedQuantifiers, kZMPWorkPerCountedQuantifierUnit);
  return ZMPObjectManager::priced(patternLength, perUnit) +
         ZMPObjectManager::priced(reading.bodyUnitsPassed, kZMPWorkPerPassedBodyUnit) +
         ZMPObjectManager::blockWork(std::min(patternLength, size_t(1) << 32) * kZMPPatternBytesPerUnit) +
         ZMPObjectManager::priced(reading.sets, kZMPInstructionsPerPatternSet * kZMPWorkPerInstruction) +
         ZMPObjectManager::priced(reading.properties, kZMPInstructionsPerPatternProperty * kZMPWorkPerInstruction) +
         ZMPObjectManager::priced(reading.caselessCodePoints, kZMPWorkPerCaselessCodePoint) +
         ZMPObjectManager::priced(reading.caselessVariantCodePoints, kZMPWorkPerCaseVariantCodePoint) +
         ZMPObjectManager::priced(reading.namedCharacters, kZMPInstructionsPerNamedCharacter * kZMPWorkPerInstruction);
}

// The engine's bounds for one match. Each tick is charged to the run's budget and the run's CPU
// clock is read, and so is each position a search moves on from, as a comparison of up to the
// whole pattern there (the engine compares a literal run of the pattern in one step, which no
// tick counts; folding case, several times slower). With backreferences, whose comparisons no
// tick counts, the clock is read at every position, and each position a search moves on to is
// charged, as the first was, for comparing captures of every length in what is left of the
// subject (an unanchored search compares them again at every position). All the matching of one
// run together stays within the run's bounds.
RegularExpression::Limits matchLimits(size_t patternLength, const ZMPPatternReading& reading, size_t subjectLength) {
  RegularExpression::Limits limits;
  limits.timeLimit = kZMPRegularExpressionTickLimit;
  limits.stackLimit = kStackLimit;
  const int64_t perTick = tickWork(reading);
  limits.progress = [perTick] {
    return ZMPObjectManager::chargeWork(perTick, nullptr) && ZMPObjectManager::checkTime(nullptr);
  };
  const int64_t perPosition =
      kZMPWorkPerMatchPosition + (reading.unicodeWords ? kZMPWorkPerUnicodeWordPosition : 0) +
      ZMPObjectManager::priced(patternLength,
                               reading.ignoresCase ? kZMPWorkPerCaselessPatternUnitCompared : 2 * kZMPWorkPerNameUnit);
  struct Progress {
    int64_t reached = 0;
    int64_t positions = 0;
    int64_t positionsPerLook = 1;
    std::chrono::steady_clock::time_point lastRead = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastLook = lastRead;
  };
  auto progress = std::make_shared<Progress>();
  const bool backreferences = reading.backreferences > 0;
  limits.findProgress = [perPosition, progress, reading, backreferences, subjectLength](int64_t position) {
    int64_t moved = std::max<int64_t>(position - progress->reached, 1);
    progress->reached = position;
    if (!ZMPObjectManager::chargeWork(ZMPObjectManager::priced(static_cast<size_t>(moved), perPosition), nullptr))
      return false;
    if (backreferences) {
      const size_t left = position > 0 && static_cast<size_t>(position) < subjectLength
                              ? subjectLength - static_cast<size_t>(position)
                              : 0;
      const int64_t perMove = backreferenceWork(reading, left);
      if (perMove > 0 &&
          !ZMPObjectManager::chargeWork(ZMPObjectManager::priced(static_cast<size_t>(moved), perMove), nullptr))
        return false;
      return ZMPObjectManager::checkTime(nullptr);
    }
    // The engine runs a loop over one item (a*, \w*+, an atomic a*) as one step, to the end of
    // the subject: a position may scan the whole subject with no tick. Reading the run's CPU
    // clock (a system call) at every position would cost more than most positions, so a cheap
    // look at the elapsed time decides when to, after fewer positions the longer they take: a
    // long subject scanned again at every position (a third of a millisecond each for a class on
    // 64K code units, and more on a loaded machine) still stops within a fraction of a
    // millisecond of the deadline, rather than after sixteen such positions.
    if (++progress->positions < progress->positionsPerLook) return true;
    progress->positions = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - progress->lastLook > kTimeBetweenLooks) progress->positionsPerLook = 1;
    else if (progress->positionsPerLook < kMostPositionsPerTimeLook) progress->positionsPerLook *= 2;
    progress->lastLook = now;
    if (now - progress->lastRead < kTimeBetweenClockReads) return true;
    progress->lastRead = now;
    return ZMPObjectManager::checkTime(nullptr);
  };
  return limits;
}

// Compiled patterns kept by one runtime, and the longest pattern kept.
constexpr size_t kCachedPatterns = 32;
constexpr size_t kLongestCachedPattern = 4096;
// The most recently used patterns keep their matcher between searches, each with up to 1 MiB of
// backtracking state that no run's allocation counts; the others let theirs go.
constexpr size_t kPatternsKeepingMatchers = 4;

void releaseMatcherOfFifthMostRecent(const std::vector<ZMPRegularExpressionCache::Entry>& entries) {
  // Every use moves one pattern to the end, so only the one it pushes from fourth to fifth place
  // stops being among the most recent.
  if (entries.size() > kPatternsKeepingMatchers)
    entries[entries.size() - 1 - kPatternsKeepingMatchers].compiled->releaseKeptMatcher();
}

}  // namespace

const ZMPRegularExpressionCache::Entry* ZMPRegularExpressionCache::find(std::u16string_view pattern) {
  for (size_t i = entries_.size(); i-- > 0;) {
    if (!ZMPTextsEqual(entries_[i].pattern, pattern)) continue;
    auto entry = std::move(entries_[i]);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
    entries_.push_back(std::move(entry));
    releaseMatcherOfFifthMostRecent(entries_);
    return &entries_.back();
  }
  return nullptr;
}

void ZMPRegularExpressionCache::insert(std::u16string_view pattern, std::shared_ptr<RegularExpression> compiled,
                                       const ZMPPatternReading& reading) {
  if (pattern.size() > kLongestCachedPattern) return;
  if (entries_.size() >= kCachedPatterns) entries_.erase(entries_.begin());
  entries_.push_back(Entry{ZMPString(pattern), std::move(compiled), reading});
  releaseMatcherOfFifthMostRecent(entries_);
}

int64_t ZMPRegularExpression::compileWork(std::u16string_view pattern) {
  return compileWorkOf(ZMPReadPattern(pattern), pattern.size());
}

int64_t ZMPRegularExpression::positionWork(std::u16string_view pattern, size_t subjectLength) {
  return worstPositionWork(ZMPReadPattern(pattern), subjectLength);
}

bool ZMPRegularExpression::firstMatch(std::u16string_view pattern, std::u16string_view text, size_t* location,
                                      size_t* length, Error* error) {
  if (ZMPHasError(error)) return false;
  // The engine reports its matching work only in whole ticks and cannot be stopped between them:
  // a subject on which one position could take more than a share of a whole run (a backreference
  // on a long text) is refused before the engine starts, and so is a match when the run could not
  // pay for a whole tick. The backreferences' comparisons and the steps after the last tick, which
  // no tick counts, are charged in advance at their worst; the ticks and positions are charged as
  // they come (a short match, nearly every match, reaches no tick: it costs its positions and the
  // few steps its pattern may take on a short subject). A pattern compiled before keeps its
  // reading; any other is read before anything else is done with it.
  ZMPObjectManager* manager = ZMPObjectManager::active();
  std::shared_ptr<RegularExpression> compiled;
  ZMPPatternReading reading;
  if (manager) {
    ZMPObjectManager::charge(pattern.size(), kZMPWorkPerCodeUnit);
    if (const auto* entry = manager->regularExpressions().find(pattern)) {
      compiled = entry->compiled;
      reading = entry->reading;
    }
  }
  if (!compiled) reading = ZMPReadPattern(pattern);
  const int64_t firstPosition = worstPositionWork(reading, text.size());
  if (firstPosition > kZMPInstructionBudget * kZMPWorkPerInstruction / kZMPRegularExpressionPositionShare) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  if (manager && manager->work() + tickWork(reading) > manager->instructionLimit() * kZMPWorkPerInstruction) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  if (!ZMPObjectManager::chargeWork(
          kZMPWorkPerMatch + backreferenceWork(reading, text.size()) + untickedStepWork(reading, text.size()), error))
    return false;
  if (!compiled) {
    // A pattern is compiled only when the run can pay for it and has the CPU time left for it: the
    // engine's compile cannot be stopped once it starts.
    const int64_t compileWork = compileWorkOf(reading, pattern.size());
    if (!ZMPObjectManager::chargeWork(compileWork, error) || !ZMPObjectManager::hasTimeFor(compileWork, error))
      return false;
    compiled = RegularExpression::regularExpressionWithPattern(pattern, 0);
    if (!compiled) {
      // The script sees the platform's code alone, without the engine's reason.
      if (error && !ZMPHasError(error)) *error = Error(kCocoaErrorDomain, kFormattingError);
      return false;
    }
    if (manager) manager->regularExpressions().insert(pattern, compiled, reading);
  }
  bool stopped = false;
  auto match =
      compiled->withLimits(matchLimits(pattern.size(), reading, text.size()))->firstMatchInString(text, &stopped);
  if (stopped) {
    // Time, stack or the run's allowance ran out in the middle of the match (the run's CPU time
    // is told as such).
    ZMPObjectManager::checkTime(error);
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  // The steps a match took after its last tick are charged at their worst, which a pattern's text
  // only bounds (a tick's worth for a repeated group): the run's CPU clock is looked at after
  // every search besides, so that a program of matches that cost more than their price stops
  // within one match of its deadline instead of at the interpreter's next read of the clock,
  // hundreds of matches later. The look costs a read of the monotonic clock while the deadline is
  // far.
  if (!ZMPObjectManager::checkTime(error)) return false;
  if (!match) return false;
  *location = match->range().location;
  *length = match->range().length;
  return true;
}
