// The crash-time internal log "sdk.log": its own tiny formatter over raw write calls.
#pragma once

#include <cstdint>

enum RDZSDKLogLevel : uint32_t {
  RDZSDKLogLevelDebug = 1,
  RDZSDKLogLevelInfo = 2,
  RDZSDKLogLevelWarn = 3,
  RDZSDKLogLevelError = 4,
};

// Understands %s, %d, %u, %x (32-bit) and %p (64-bit); any other character after "%" is written
// literally together with the "%", consuming no argument.
void RDZSDKLog(uint32_t level, const char* format, ...);

// Forgets the descriptor opened by the log (a new context starts a new "sdk.log").
void RDZSDKLogReset();

// Between Begin and End, this thread's messages are gathered and written together at End (or when
// the gathered text fills its buffer): one step of a frame walk logs a line per call-frame
// instruction, and a write call each made the log most of the cost of recording a crash. End also
// writes what a faulted step left gathered.
void RDZSDKLogGatherBegin();
void RDZSDKLogGatherEnd();

#define RDZSDKLOG_AT(level, word, format, ...)                                                                         \
  RDZSDKLog(level, word "[%s:%d] " format "\n", __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define RDZSDKLogDebug(format, ...) RDZSDKLOG_AT(RDZSDKLogLevelDebug, "DEBUG ", format __VA_OPT__(, ) __VA_ARGS__)
#define RDZSDKLogInfo(format, ...) RDZSDKLOG_AT(RDZSDKLogLevelInfo, "INFO  ", format __VA_OPT__(, ) __VA_ARGS__)
#define RDZSDKLogWarn(format, ...) RDZSDKLOG_AT(RDZSDKLogLevelWarn, "WARN  ", format __VA_OPT__(, ) __VA_ARGS__)
#define RDZSDKLogError(format, ...) RDZSDKLOG_AT(RDZSDKLogLevelError, "ERROR ", format __VA_OPT__(, ) __VA_ARGS__)
