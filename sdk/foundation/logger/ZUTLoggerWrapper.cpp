// The logger for callers that cannot call a variadic function.
#include "sdk/foundation/logger/ZUTLoggerWrapper.h"

void ZUTLoggerWrapper::logWithLevel(ZUTLoggerLevel level, const std::string& service, const std::string& code,
                                    const char* message, va_list args) {
  ZUTLogBasicV(level, service, false, code, message, args);
}
