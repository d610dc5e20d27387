// The measurement monitor's output stage: hands console lines to the SDK's leveled logger.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/foundation/logger/ZUTLogger.h"

class ZMASLLogger {
 public:
  virtual ~ZMASLLogger() = default;

  // Doubles every "%" (the logger treats the text as a format downstream), prints the code as
  // "I-ACS%06ld" and forces lines of monitor level 7 through.
  virtual void logMessage(const std::string& message, const std::string& logTag, int64_t messageCode, int64_t logLevel);

  // The SDK logger level of a monitor level: 0-2 error, 3-5 warning, 6 notice, 7-8 debug,
  // anything else warning.
  static ZUTLoggerLevel ZUTLoggerLevelFromLogLevel(int64_t logLevel);
};
