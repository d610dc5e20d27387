// Regular-expression matching for the string methods, over ICU's engine.
#include "sdk/measurement/script/ZMPRegularExpression.h"

#include <unicode/regex.h>

#include <memory>

#include "platform/foundation/ErrorCodes.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"

namespace {

// The platform reports an invalid pattern with this formatting error.
constexpr int64_t kInvalidPatternError = 2048;
// Engine work between two calls of the progress callback is about ten thousand steps; each call
// is charged like this many bytes of the run's allocation allowance, so that all the matching
// of one run together stays well below a second.
constexpr size_t kBytesPerTick = size_t(64) << 10;
// A match that runs this many ticks stops even outside a run (the engine's own time limit).
constexpr int32_t kMaximumTicks = 4096;
// Bytes of backtracking state one match may use.
constexpr int32_t kStackLimit = 8 << 20;

UBool progress(const void*, int32_t) {
  ZMPObjectManager::noteAllocation(kBytesPerTick);
  ZMPObjectManager* manager = ZMPObjectManager::active();
  return !(manager && manager->allocatedBytes() > kZMPMaximumRunAllocation);
}

}  // namespace

bool ZMPRegularExpression::firstMatch(const ZMPString& pattern, const ZMPString& text, size_t* location,
                                      size_t* length, Error* error) {
  if (ZMPHasError(error)) return false;
  ZMPObjectManager::noteAllocation((pattern.size() + text.size()) * sizeof(char16_t));
  // Read-only aliases: the texts are not copied.
  icu::UnicodeString patternText(false, pattern.data(), static_cast<int32_t>(pattern.size()));
  icu::UnicodeString subject(false, text.data(), static_cast<int32_t>(text.size()));
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(patternText, 0, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    if (error && !ZMPHasError(error)) *error = Error(kCocoaErrorDomain, kInvalidPatternError);
    return false;
  }
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  matcher->setTimeLimit(kMaximumTicks, status);
  matcher->setStackLimit(kStackLimit, status);
  matcher->setMatchCallback(progress, nullptr, status);
  bool found = U_SUCCESS(status) && matcher->find(status);
  if (U_FAILURE(status)) {
    // Time, stack or the run's allowance ran out in the middle of the match.
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  if (!found) return false;
  int32_t start = matcher->start(status);
  int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return false;
  *location = static_cast<size_t>(start);
  *length = static_cast<size_t>(end - start);
  return true;
}
