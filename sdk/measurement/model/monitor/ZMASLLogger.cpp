// Console output of the measurement monitor through the SDK logger.
#include "sdk/measurement/model/monitor/ZMASLLogger.h"

#include <cstdio>

// Prepares a monitor line for the SDK logger: escapes the text, formats the code and maps the
// numeric level before handing over. The level is used twice, for the mapping and for the force
// flag, so level 8 becomes debug like 7 but is not forced.
void ZMASLLogger::logMessage(const std::string& message, const std::string& logTag, int64_t messageCode,
                             int64_t logLevel) {
  std::string escaped;
  escaped.reserve(message.size());
  for (char c : message) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  char code[32];
  // Code 2001 becomes "I-ACS002001".
  std::snprintf(code, sizeof code, "I-ACS%06ld", static_cast<long>(messageCode));
  ZUTLogBasic(ZUTLoggerLevelFromLogLevel(logLevel), logTag, logLevel == 7, code, escaped);
}

ZUTLoggerLevel ZMASLLogger::ZUTLoggerLevelFromLogLevel(int64_t logLevel) {
  switch (logLevel) {
    case 0:
    case 1:
    case 2: return ZUTLoggerLevelError;
    case 3:
    case 4:
    case 5: return ZUTLoggerLevelWarning;
    case 6: return ZUTLoggerLevelNotice;
    case 7:
    case 8: return ZUTLoggerLevelDebug;
    default: return ZUTLoggerLevelWarning;
  }
}
