// Log wrappers at debug 7, info 6, warning 4 and error 3.
#include "sdk/crash/reports/RDZLogging.h"

#include <cstdarg>

#include "sdk/core/logging/ZDRLogger.h"

#define RDZ_LOG_AT(name, level)                                              \
  void name(const char* format, ...) {                                       \
    va_list arguments;                                                       \
    va_start(arguments, format);                                             \
    ZDRLogBasicV(level, kRDZLoggerService, kRDZLoggerCode, format, arguments); \
    va_end(arguments);                                                       \
  }

RDZ_LOG_AT(RDZDebugLog, ZDRLoggerLevelDebug)
RDZ_LOG_AT(RDZInfoLog, ZDRLoggerLevelInfo)
RDZ_LOG_AT(RDZWarningLog, ZDRLoggerLevelWarning)
RDZ_LOG_AT(RDZErrorLog, ZDRLoggerLevelError)
