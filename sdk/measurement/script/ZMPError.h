// Error domains and codes of the script runtime, and the pending-error helpers every step uses.
#pragma once

#include <cstdint>

#include "platform/foundation/Error.h"

inline constexpr const char* kZMPErrorDomain = "com.zoderi.zud.measurement.pixie.ErrorDomain";
inline constexpr const char* kZMPEditingErrorDomain = "com.zoderi.zud.measurement.pixie.editing.ErrorDomain";

// Codes of the interpreter domain.
enum ZMPErrorCode : int64_t {
  kZMPErrorUndeclaredAssignment = 2,
  kZMPErrorNoBooleanConversion = 3,
  kZMPErrorNoNumberConversion = 4,
  kZMPErrorNoStringConversion = 5,
  kZMPErrorPropertyWriteOnNothing = 6,
  kZMPErrorMethodCallOnNothing = 7,
  kZMPErrorReduceOfEmptyArray = 8,
  kZMPErrorArgumentCount = 9,
  kZMPErrorArgumentKind = 10,
  kZMPErrorArrayLength = 11,
  kZMPErrorUnknownEntityType = 12,
  kZMPErrorUnconvertibleHostObject = 13,
  kZMPErrorStatementWithoutName = 14,
  kZMPErrorNoModule = 15,
  kZMPErrorNotIterable = 16,
  kZMPErrorUnknownMethod = 17,
  // Instruction budget exhausted; also every other resource bound of a run (nesting depth,
  // allocation, string and array size, size of a conversion), so that no downloaded program
  // can exhaust the process.
  kZMPErrorBudgetExhausted = 18,
};

// Codes of the event-editing host domain.
enum ZMPEditingErrorCode : int64_t {
  kZMPEditingErrorMissingType = 2,
  kZMPEditingErrorUnknownType = 3,
  kZMPEditingErrorCallbackLimit = 4,
  kZMPEditingErrorControlAtTopLevel = 5,
  kZMPEditingErrorActivityNotMap = 6,
  kZMPEditingErrorUnknownRule = 7,
  // A run asked to log more events than one run may create (kZMPMaximumCreatedEvents).
  kZMPEditingErrorCreatedEventLimit = 8,
};

// True when an error has been reported into *error (a default Error has an empty domain).
inline bool ZMPHasError(const Error* error) { return error && !error->domain().empty(); }

// Reports an interpreter error unless one is already pending: the first error of a run is kept.
inline void ZMPSetError(Error* error, int64_t code) {
  if (error && error->domain().empty()) *error = Error(kZMPErrorDomain, code);
}
