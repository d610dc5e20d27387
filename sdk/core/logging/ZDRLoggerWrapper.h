// The SDK core's logging functions for callers that cannot call a variadic function.
#pragma once

#include <cstdarg>
#include <string>

#include "sdk/core/logging/ZDRLogger.h"

class ZDRLoggerWrapper {
 public:
  // The format applied to args.
  static void logWithLevelWithServiceWithCodeWithMessageWithArgs(ZDRLoggerLevel level, const std::string& service,
                                                                 const std::string& code, const char* message,
                                                                 va_list args) __attribute__((format(printf, 4, 0)));
  // The message written as it stands; a "%" in it is text, not a format.
  static void logWithLevelServiceCodeMessage(ZDRLoggerLevel level, const std::string& service, const std::string& code,
                                             const std::string& message);
};
