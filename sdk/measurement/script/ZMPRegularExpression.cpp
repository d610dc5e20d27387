// Regular-expression matching for the string methods, through the platform's regular expressions.
#include "sdk/measurement/script/ZMPRegularExpression.h"

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/RegularExpression.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"

namespace {

// Bytes of backtracking state one match may use.
constexpr int32_t kStackLimit = 1 << 20;

// The engine's bounds for one match. Each tick is charged to the run's instruction budget, so that
// all the matching of one run together stays within the run's bound.
RegularExpression::Limits matchLimits() {
  RegularExpression::Limits limits;
  limits.timeLimit = kZMPRegularExpressionTickLimit;
  limits.stackLimit = kStackLimit;
  limits.progress = [] {
    return ZMPObjectManager::chargeInstructions(kZMPInstructionsPerRegularExpressionTick, nullptr);
  };
  return limits;
}

}  // namespace

bool ZMPRegularExpression::firstMatch(const ZMPString& pattern, const ZMPString& text, size_t* location, size_t* length,
                                      Error* error) {
  if (ZMPHasError(error)) return false;
  // Compiling reads the pattern; the match may read the text many times (the ticks count that).
  if (!ZMPObjectManager::chargeCodeUnits((pattern.size() + text.size()) * 4, error)) return false;
  auto compiled = RegularExpression::regularExpressionWithPattern(std::u16string_view(pattern), 0);
  if (!compiled) {
    // The script sees the platform's code alone, without the engine's reason.
    if (error && !ZMPHasError(error)) *error = Error(kCocoaErrorDomain, kFormattingError);
    return false;
  }
  bool stopped = false;
  auto match = compiled->withLimits(matchLimits())->firstMatchInString(std::u16string_view(text), &stopped);
  if (stopped) {
    // Time, stack or the run's allowance ran out in the middle of the match.
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return false;
  }
  if (!match) return false;
  *location = match->range().location;
  *length = match->range().length;
  return true;
}
