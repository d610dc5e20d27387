// Custom keys, log lines, recorded errors and custom exceptions of the current report: key-value
// pairs in an incremental file compacted into a second one, the rest in a/b file pairs that take
// turns so that their size or entry count stays bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZFile.h"

// The storages and counters of the current context (null before it is initialised).
RDZKVStorage* RDZUserLoggingUserKVStorage();
RDZKVStorage* RDZUserLoggingInternalKVStorage();

void RDZUserLoggingInitialize(RDZUserLoggingReadOnlyContext* readonly, RDZUserLoggingWritableContext* writable);

void RDZUserLoggingRecordUserKeyValue(const std::optional<std::string>& key, const Value& value);
void RDZUserLoggingRecordUserKeysAndValues(const Value& keysAndValues);
void RDZUserLoggingRecordInternalKeyValue(const std::optional<std::string>& key, const Value& value);
// Writes one internal pair at once on the calling thread (start-up only).
void RDZUserLoggingWriteInternalKeyValue(const std::string& key, const std::string& value);
// As above for several pairs, in their order, through one opening of the file.
void RDZUserLoggingWriteInternalKeyValues(const std::vector<std::pair<std::string, std::string>>& pairs);

// One "kv" section: the key and the value (a string, or null) hex-encoded.
void RDZUserLoggingWriteKVSection(RDZFile* file, const std::string& key, const Value& value);

void RDZUserLoggingRecordKeyValue(const std::optional<std::string>& key, const Value& value, RDZKVStorage* storage,
                                  uint32_t* counter);
void RDZUserLoggingRecordKeysAndValues(const Value& keysAndValues, RDZKVStorage* storage, uint32_t* counter);
void RDZUserLoggingWriteKeysAndValues(const ValueDictionary& keysAndValues, RDZKVStorage* storage, uint32_t* counter,
                                      bool containsNullValue);
void RDZUserLoggingCompactKVEntries(RDZKVStorage* storage);
// The current pairs: the compacted file, then the incremental one applied in order (null removes).
ValueDictionary RDZUserLoggingGetCompactedKVEntries(RDZKVStorage* storage, bool decodeHex);

void RDZLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RDZLogMessage(const std::string& message);
// Several messages, in order, each as RDZLogMessage writes it: the run's log takes their lines in
// one turn. The messages hold no zero byte (JSON text, whose control characters are escaped).
void RDZLogMessages(std::span<const std::string_view> messages);
void RDZLogToStorage(RDZABStorage* storage, const char** activePath, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void RDZLogMessageToStorage(RDZABStorage* storage, const char** activePath, const std::string& message);
// The record line of a log message written at time (milliseconds since 1970), made in line:
// {"log":{"msg":"<hex of the message>","time":<time>}} and a newline.
void RDZUserLoggingFormatLogLine(std::string& line, std::string_view message, uint64_t time);

void RDZUserLoggingRecordError(const Error* error, const ValueDictionary* additionalInfo, const char* rolloutsText);

using RDZUserLoggingWriteBlock = std::function<void(RDZFile* file)>;
void RDZUserLoggingWriteAndCheckABFiles(RDZABStorage* storage, const char** activePath,
                                        const RDZUserLoggingWriteBlock& write);
void RDZUserLoggingCheckAndSwapABFiles(RDZABStorage* storage, const char** activePath, uint64_t fileSize);
