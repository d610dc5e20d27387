// Mapping between the typed layer's failures and the promise library's errors.
#include "sdk/foundation/promises/PromiseError.h"

#include "sdk/foundation/promises/RIDUduzuvu.h"

// Converts between PromiseError and platform errors in the promise library's domain; both failures
// survive a round trip.
Error promiseErrorAsError(PromiseError failure) {
  return Error(kRIDUduzuvuErrorDomain, failure == PromiseError::timedOut ? kRIDUduzuvuErrorCodeTimedOut
                                                                         : kRIDUduzuvuErrorCodeValidationFailure);
}

std::optional<PromiseError> promiseErrorFromError(const Error& error) {
  // Codes have meaning only within their domain, so an equal number from another domain must not
  // match.
  if (error.domain() != kRIDUduzuvuErrorDomain) return std::nullopt;
  if (error.code() == kRIDUduzuvuErrorCodeTimedOut) return PromiseError::timedOut;
  if (error.code() == kRIDUduzuvuErrorCodeValidationFailure) return PromiseError::validationFailure;
  return std::nullopt;
}
