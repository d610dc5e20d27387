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
// Bytes of backtracking state one match may use.
constexpr int32_t kStackLimit = 1 << 20;

// Called by the engine once per tick: each tick is charged to the run's instruction budget, so
// that all the matching of one run together stays within the run's bound.
UBool progress(const void*, int32_t) { return ZMPObjectManager::chargeInstructions(kZMPInstructionsPerRegularExpressionTick, nullptr); }

}  // namespace

bool ZMPRegularExpression::firstMatch(const ZMPString& pattern, const ZMPString& text, size_t* location,
                                      size_t* length, Error* error) {
  if (ZMPHasError(error)) return false;
  // Compiling reads the pattern; the match may read the text many times (the ticks count that).
  if (!ZMPObjectManager::chargeCodeUnits((pattern.size() + text.size()) * 4, error)) return false;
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
  matcher->setTimeLimit(kZMPRegularExpressionTickLimit, status);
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
