// The SDK's leveled logger: lines "<version> - <service>[<code>] <text>" written to the system
// log from one serial background queue, at the levels error to debug.
//
//   ZUTLogWarning("[ZUTNetwork]", false, "I-NET000004", "Request failed with status %ld", status);
//   ZUTLogBasic(ZUTLoggerLevelInfo, "[ZUTNetwork]", false, "I-NET000005", text);  // text as it is
//
// Formats are printf formats checked by the compiler: pass text that is not a fixed format as an
// argument of "%s", or through ZUTLogBasic, never as the format. Every line goes through
// ZUTRedactSecrets, so a credential that slips into a message is masked; still, never log one.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// The system log's priorities; a higher value is more verbose.
enum ZUTLoggerLevel : long {
  ZUTLoggerLevelError = 3,
  ZUTLoggerLevelWarning = 4,
  ZUTLoggerLevelNotice = 5,
  ZUTLoggerLevelInfo = 6,
  ZUTLoggerLevelDebug = 7,
  ZUTLoggerLevelMin = ZUTLoggerLevelError,
  ZUTLoggerLevelMax = ZUTLoggerLevelDebug,
};

inline constexpr const char* kZUTLoggerFacility = "com.zoderi.utilities.logger";
inline constexpr const char* kZUTLoggingQueueLabel = "ZUTLoggingClientQueue";
inline constexpr const char* kZUTLoggerService = "[ZUTLogger]";

// Creates the logger's state once per process; every other function calls it first.
void ZUTLoggerInitialize();
// Also writes every line to standard error.
void ZUTLoggerEnableSTDERR();
// Debug mode and level 7, except in App Store builds, where it does nothing.
void ZUTLoggerForceDebug();
// Levels outside error..debug are refused with a logged error; App Store builds ignore notice
// and above.
void ZUTSetLoggerLevel(ZUTLoggerLevel level);
bool ZUTIsLoggableLevel(ZUTLoggerLevel level);
// The first field of every line (the SDK core registers its version).
void ZUTLoggerRegisterVersion(const std::string& version);

// Writes message unchanged (no formatting) when the level passes or forceLog is set.
void ZUTLogBasic(ZUTLoggerLevel level, const std::string& service, bool forceLog, const std::string& messageCode,
                 const std::string& message);
// Formats with the argument list only when the level passes or forceLog is set.
void ZUTLogBasicV(ZUTLoggerLevel level, const std::string& service, bool forceLog, const std::string& messageCode,
                  const char* format, va_list args) __attribute__((format(printf, 5, 0)));

void ZUTLogError(const std::string& service, bool forceLog, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void ZUTLogWarning(const std::string& service, bool forceLog, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void ZUTLogNotice(const std::string& service, bool forceLog, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void ZUTLogInfo(const std::string& service, bool forceLog, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void ZUTLogDebug(const std::string& service, bool forceLog, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Waits until every line and filter change queued so far has been written.
void ZUTLoggerFlush();
// The level in force and whether debug mode is on.
ZUTLoggerLevel ZUTLoggerCurrentLevel();
bool ZUTLoggerIsDebugMode();
// The system-log client's filter: bit n passes level n. It mirrors the level for readers of the
// system log; lines that passed the level check (debug mode and forced lines included) are never
// dropped by it, so that those two always reach the log.
uint32_t ZUTLoggerClientFilterMask();
bool ZUTLoggerWritesToSTDERR();
// Returns the logger to its state at process start, after writing what is queued (tests).
void ZUTLoggerReset();
