// Errors of the measurement SDK: one domain, the failing component's code, a description and an
// optional monitor context that the monitor collects when the error is logged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

inline constexpr const char* kZIDMeasurementErrorDomain = "com.zoderi.zud.measurement.ErrorDomain";
inline constexpr const char* kZIDMonitorContextUserInfoKey = "ZIDMonitorContext";

// The description and the context enter the user info only when non-empty.
Error zid_errorWithCode(int64_t code, const std::string& description);
Error zid_errorWithCode(int64_t code, const std::string& description, const std::string& monitorContext);
