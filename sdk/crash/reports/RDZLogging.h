// The crash reporter's log wrappers: the SDK core's logger with the reporter's service tag and code.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>

inline constexpr const char* kRDZLoggerService = "[ZodevozoRodovadiruz]";
inline constexpr const char* kRDZLoggerCode = "I-ZIV000000";

void RDZDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RDZInfoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RDZWarningLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RDZErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of a printf format and its arguments; nullopt when it cannot be formatted.
std::optional<std::string> RDZFormatText(const char* format, va_list arguments);
