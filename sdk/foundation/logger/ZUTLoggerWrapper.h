// The logger for callers that cannot call a variadic function.
#pragma once

#include <cstdarg>
#include <string>

#include "sdk/foundation/logger/ZUTLogger.h"

class ZUTLoggerWrapper {
 public:
  // Logs without forcing: the format applied to args.
  static void logWithLevel(ZUTLoggerLevel level, const std::string& service, const std::string& code,
                           const char* message, va_list args) __attribute__((format(printf, 4, 0)));
};
