// The SDK core's logging functions for callers that cannot call a variadic function.
#include "sdk/core/logging/ZDRLoggerWrapper.h"

// Both entries are thin forwards to the core logger and differ in who formats the text: one passes
// on a format with its arguments.
void ZDRLoggerWrapper::logWithLevelWithServiceWithCodeWithMessageWithArgs(ZDRLoggerLevel level,
                                                                          const std::string& service,
                                                                          const std::string& code, const char* message,
                                                                          va_list args) {
  ZDRLogBasicV(level, service, code, message, args);
}

// Being text, "50% done" needs no escaping here, whereas the va_list entry would read "% d" as a
// conversion.
void ZDRLoggerWrapper::logWithLevelServiceCodeMessage(ZDRLoggerLevel level, const std::string& service,
                                                      const std::string& code, const std::string& message) {
  ZDRLogBasic(level, service, code, message);
}
