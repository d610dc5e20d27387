// Errors of the measurement SDK's domain and the helpers that fill an error out-parameter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

inline constexpr const char* kZIDErrorDomain = "com.zoderi.zud.measurement.ErrorDomain";
inline constexpr const char* kZIDMonitorContextKey = "ZIDMonitorContext";

// Codes the storage classes use.
inline constexpr int64_t kZIDErrorCodeInvalidArgument = 1;   // an argument was refused
inline constexpr int64_t kZIDErrorCodeOperationFailed = 2;   // database not open, table refused
inline constexpr int64_t kZIDErrorCodeDatabaseFailure = 3;   // SQLite or conversion failure

// An error of the SDK domain; description and context enter the user info only when non-empty.
Error ZIDErrorWithCode(int64_t code, const std::string& description, const std::string& monitorContext = "");
void ZIDSetError(Error* error, int64_t code, const std::string& description);
void ZIDSetErrorWithMonitorContext(Error* error, int64_t code, const std::string& description,
                                   const std::string& monitorContext);
