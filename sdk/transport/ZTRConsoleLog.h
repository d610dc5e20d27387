// The event transport's console log function: one fixed threshold, "[ZoderiDataTransport][I-ZTR...]" lines.
#pragma once

#include <string>

enum ZTRLoggingLevel : int {
  ZTRLoggingLevelDebug = 1,
  ZTRLoggingLevelWarnings = 3,
  ZTRLoggingLevelErrors = 4,
};

inline constexpr int kZTRLogThreshold = ZTRLoggingLevelErrors;
inline constexpr const char* kZTRServiceTag = "[ZoderiDataTransport]";

// Message codes in use.
inline constexpr long kZTRMCDebugLog = 0;
inline constexpr long kZTRMCReachabilityWarning = 4;
inline constexpr long kZTRMCTransformerDoesntImplementTransform = 1000;
inline constexpr long kZTRMCMetricsEncodingError = 1005;
inline constexpr long kZTRMCEncodingError = 1006;

// "I-ZTR%06ld" of the code.
std::string ZTRMessageCodeText(long code);
// The line as written: service tag, bracketed code, the formatted text.
std::string ZTRLogLine(long code, const std::string& text);
// Writes the line to the system log when level reaches the threshold (only errors do).
void ZTRLogMessage(long code, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define ZTRLogDebug(...) ZTRLogMessage(kZTRMCDebugLog, ZTRLoggingLevelDebug, __VA_ARGS__)
