// Log wrappers at debug 7, info 6, warning 4 and error 3.
#include "sdk/crash/reports/RDZLogging.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sdk/core/logging/ZDRLogger.h"

// Turns printf-style calls into log lines at four fixed levels and formats argument lists into
// strings. The macro gives each wrapper the same body, differing only in its name and level, and
// passes the started argument list on under one service tag and code.
#define RDZ_LOG_AT(name, level)                                                                                        \
  void name(const char* format, ...) {                                                                                 \
    va_list arguments;                                                                                                 \
    va_start(arguments, format);                                                                                       \
    ZDRLogBasicV(level, kRDZLoggerService, kRDZLoggerCode, format, arguments);                                         \
    va_end(arguments);                                                                                                 \
  }

RDZ_LOG_AT(RDZDebugLog, ZDRLoggerLevelDebug)
RDZ_LOG_AT(RDZInfoLog, ZDRLoggerLevelInfo)
RDZ_LOG_AT(RDZWarningLog, ZDRLoggerLevelWarning)
RDZ_LOG_AT(RDZErrorLog, ZDRLoggerLevelError)

std::optional<std::string> RDZFormatText(const char* format, va_list arguments) {
  char* text = nullptr;
  // vasprintf allocates the buffer, hence the free below, and uses up the caller's argument list.
  int length = vasprintf(&text, format, arguments);
  if (length < 0 || !text) return std::nullopt;
  // The explicit length keeps a zero byte that a "%c" may have put in the middle.
  std::string result(text, static_cast<size_t>(length));
  free(text);
  return result;
}

#undef RDZ_LOG_AT
