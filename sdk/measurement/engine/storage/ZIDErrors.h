// Errors of the measurement SDK's domain for the engine's storage: the codes it uses, over the
// model's one error helper and out-parameter setters.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/model/util/ZIDErrorGuards.h"

inline constexpr const char* kZIDErrorDomain = kZIDMeasurementErrorDomain;
inline constexpr const char* kZIDMonitorContextKey = kZIDMonitorContextUserInfoKey;

// Codes the storage classes use.
inline constexpr int64_t kZIDErrorCodeInvalidArgument = 1;  // an argument was refused
inline constexpr int64_t kZIDErrorCodeOperationFailed = 2;  // database not open, table refused
inline constexpr int64_t kZIDErrorCodeDatabaseFailure = 3;  // SQLite or conversion failure

// An error of the SDK domain; description and context enter the user info only when non-empty.
inline Error ZIDErrorWithCode(int64_t code, const std::string& description, const std::string& monitorContext = "") {
  return zid_errorWithCode(code, description, monitorContext);
}
