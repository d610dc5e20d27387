// The SDK core's logging functions: the leveled logger with the SDK version as line prefix and
// debug mode and standard-error output chosen from launch arguments and a persisted default.
//
//   ZDRLogWarning(kZDRLoggerServiceCore, "I-COR000003", "App %s is not configured", name.c_str());
//   ZDRLogBasic(ZDRLoggerLevelInfo, kZDRLoggerServiceCore, "I-COR000004", text);   // text as it is
#pragma once

#include <cstdarg>
#include <string>

#include "sdk/foundation/logger/ZUTLogger.h"

using ZDRLoggerLevel = ZUTLoggerLevel;
inline constexpr ZDRLoggerLevel ZDRLoggerLevelError = ZUTLoggerLevelError;
inline constexpr ZDRLoggerLevel ZDRLoggerLevelWarning = ZUTLoggerLevelWarning;
inline constexpr ZDRLoggerLevel ZDRLoggerLevelNotice = ZUTLoggerLevelNotice;
inline constexpr ZDRLoggerLevel ZDRLoggerLevelInfo = ZUTLoggerLevelInfo;
inline constexpr ZDRLoggerLevel ZDRLoggerLevelDebug = ZUTLoggerLevelDebug;

inline constexpr const char* kZDRSDKVersion = "10.28.1";
inline constexpr const char* kZDRLoggerServiceCore = "[ZodevozoCore]";
inline constexpr const char* kZDRDebugEnabledArgument = "-ZDRDebugEnabled";
inline constexpr const char* kZDRDebugDisabledArgument = "-ZDRDebugDisabled";
inline constexpr const char* kZDRForceSTDERRArgument = "-ZDRLoggerForceSTDERR";
inline constexpr const char* kZDRPersistedDebugModeKey = "/zoderi/zodevozo/debug_mode";

// Once per process: registers the version, decides debug mode and standard-error output.
void ZDRLoggerInitialize();
void ZDRSetLoggerLevel(ZDRLoggerLevel level);

// Writes message unchanged.
void ZDRLogBasic(ZDRLoggerLevel level, const std::string& service, const std::string& messageCode,
                 const std::string& message);
void ZDRLogBasicV(ZDRLoggerLevel level, const std::string& service, const std::string& messageCode, const char* format,
                  va_list args) __attribute__((format(printf, 4, 0)));

void ZDRLogError(const std::string& service, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ZDRLogWarning(const std::string& service, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ZDRLogInfo(const std::string& service, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ZDRLogDebug(const std::string& service, const std::string& messageCode, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Lets the next call initialise again, as a new launch would (tests; the leveled logger keeps
// its own state, see ZUTLoggerReset).
void ZDRLoggerResetInitialization();
