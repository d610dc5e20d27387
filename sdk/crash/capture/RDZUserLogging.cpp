// Key-value pairs, log lines, recorded errors and the a/b file rotation of the current report.
#include "sdk/crash/capture/RDZUserLogging.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Date.h"
#include "sdk/crash/capture/RDZMappedLog.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// Guards the active a/b paths of the three storages.
std::mutex& activePathLock() {
  static std::mutex lock;
  return lock;
}

bool initialized() { return RDZContextIsInitialized() && rdzContext.writable != nullptr; }

// The active file of each a/b storage stays open between its lines: opening, sizing and closing
// the file (and a buffer) for every line cost several times the line itself, once per logged
// event. Each line is in the file before the write returns, so a crash right after it finds it
// there as before. The run's own log (every logged analytics event's breadcrumb) copies its lines
// into a shared mapping of the file instead of a write call each (RDZMappedLog), and keeps the
// mapping of the pair's other file too: a swap empties that file in place instead of removing it,
// so that the pair turning back to it maps nothing again (unmapping pages stops every thread of
// the process to flush their address caches, which cost more than the writes saved).
struct KeptLogFile {
  const RDZABStorage* storage = nullptr;
  std::string path;
  RDZFile file;
  RDZMappedLog mapped;
  // The pair's other file, mapped while the storage wrote it last.
  std::string sparePath;
  RDZMappedLog spare;
  // The mapping could not reserve room for this path (or the process is ending): its lines are
  // written.
  bool unmapped = false;
  // The reporter's count of removals when the file was last known to be in place: while it stays
  // the same, nothing of ours removed the file, and a line is written without asking the kernel.
  uint64_t removalsSeen = 0;

  int fd() const { return file.fd >= 0 ? file.fd : mapped.fd; }
};

std::mutex& keptFilesLock() {
  static std::mutex lock;
  return lock;
}

std::vector<KeptLogFile>& keptFiles() {
  static auto* files = new std::vector<KeptLogFile>;  // never destroyed: lines may be logged at exit
  return *files;
}

// Closes the pair's other file; one a swap emptied (and no line has reached since) goes, as the
// swap would have removed it.
void closeSpare(KeptLogFile* kept) {
  const bool emptied = RDZMappedLogIsOpen(&kept->spare) && kept->spare.length == 0;
  RDZMappedLogClose(&kept->spare);
  if (emptied) RDZUnlinkIfExists(kept->sparePath.c_str());
}

bool stillLinked(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// The storage's kept entry for `path`, its file closed when the active path changed or the file
// was removed under it (a swap, a removed report folder). The report's files are the reporter's
// own: only after one of its removals is the open file checked for a link left in the folder.
// Called with keptFilesLock held.
KeptLogFile* keptEntryFor(const RDZABStorage* storage, const char* path) {
  auto& files = keptFiles();
  KeptLogFile* kept = nullptr;
  for (auto& entry : files)
    if (entry.storage == storage) kept = &entry;
  if (kept == nullptr) {
    kept = &files.emplace_back();
    kept->storage = storage;
  }
  const uint64_t removals = RDZFilesRemovedGeneration();
  const bool samePath = kept->path == path;
  if (kept->fd() >= 0 && samePath) {
    if (kept->removalsSeen == removals) return kept;
    if (stillLinked(kept->fd())) {
      kept->removalsSeen = removals;
      return kept;
    }
  }
  RDZFileClose(&kept->file);
  if (samePath || !RDZMappedLogIsOpen(&kept->mapped)) {
    RDZMappedLogClose(&kept->mapped);
  } else {
    // The pair turned to its other file: this one's mapping waits for the pair to turn back, and
    // the other one's is taken up again while its file is in place.
    if (kept->sparePath != path) closeSpare(kept);
    std::swap(kept->mapped, kept->spare);
    std::swap(kept->path, kept->sparePath);
    if (RDZMappedLogIsOpen(&kept->mapped) && !stillLinked(kept->mapped.fd)) RDZMappedLogClose(&kept->mapped);
  }
  if (kept->path != path) kept->unmapped = false;
  kept->removalsSeen = removals;
  kept->path = path;
  return kept;
}

// A swap's removal of the pair's next file; a file the storage keeps mapped is emptied in place
// instead (unless something else removed it meanwhile). Called with the active paths' lock held.
void emptyOrRemove(const RDZABStorage* storage, const char* next) {
  {
    std::lock_guard<std::mutex> lock(keptFilesLock());
    for (auto& kept : keptFiles()) {
      if (kept.storage != storage || !RDZMappedLogIsOpen(&kept.spare)) continue;
      if (kept.sparePath == next && stillLinked(kept.spare.fd)) {
        RDZMappedLogEmpty(&kept.spare);
        return;
      }
      closeSpare(&kept);
    }
  }
  RDZUnlinkIfExists(next);
}

// The storage's kept file opened on `path`; nullptr when it cannot be opened.
RDZFile* keptFileFor(const RDZABStorage* storage, const char* path) {
  KeptLogFile* kept = keptEntryFor(storage, path);
  RDZMappedLogClose(&kept->mapped);
  if (!RDZFileIsOpen(&kept->file) && !RDZFileInitWithPath(&kept->file, path, true)) return nullptr;
  return &kept->file;
}

// Set at exit, when the mapped logs are cut back to their lines: a line logged after that is
// written. Guarded by keptFilesLock.
bool mappedLogsEnded = false;

void closeMappedLogsAtExit() {
  std::lock_guard<std::mutex> lock(keptFilesLock());
  for (auto& kept : keptFiles()) {
    RDZMappedLogClose(&kept.mapped);
    closeSpare(&kept);
  }
  mappedLogsEnded = true;
}

// What a put wrote: the active file's length after its records (nullopt when the file could not be
// opened), and how many records went, one or more.
struct Written {
  std::optional<uint64_t> length;
  size_t records = 1;
};

// The time of a log line in decimal digits, kept for the lines after it: the lines of a run are
// mostly made in the same millisecond.
struct LogLineTime {
  uint64_t time = UINT64_MAX;
  char buffer[24];
  std::string_view digits;

  void set(uint64_t now) {
    if (now == time && !digits.empty()) return;
    time = now;
    const char* number = RDZFileFormatUnsigned(buffer, sizeof buffer, now, 10);
    digits = std::string_view(number, static_cast<size_t>(buffer + sizeof buffer - 1 - number));
  }
};

constexpr std::string_view kLogLineStart = "{\"log\":{\"msg\":\"", kLogLineTime = "\",\"time\":", kLogLineEnd = "}}\n";

size_t logLineLength(std::string_view message, const LogLineTime& time) {
  return kLogLineStart.size() + 2 * message.size() + kLogLineTime.size() + time.digits.size() + kLogLineEnd.size();
}

// The record line of a log message at `at` (logLineLength bytes):
// {"log":{"msg":"<hex of the message>","time":<time>}} and a newline.
void putLogLine(char* at, std::string_view message, const LogLineTime& time) {
  at = std::copy(kLogLineStart.begin(), kLogLineStart.end(), at);
  at = RDZFileHexEncode(at, reinterpret_cast<const uint8_t*>(message.data()), message.size());
  at = std::copy(kLogLineTime.begin(), kLogLineTime.end(), at);
  at = std::copy(time.digits.begin(), time.digits.end(), at);
  std::copy(kLogLineEnd.begin(), kLogLineEnd.end(), at);
}

// The same line made whole in `line`, for a write call.
void formatLogLine(std::string& line, std::string_view message, const LogLineTime& time) {
  line.resize(logLineLength(message, time));
  putLogLine(line.data(), message, time);
}

// A run of log messages, each with its time (milliseconds since 1970), made into record lines
// where they go.
struct LogLines {
  std::span<const std::string_view> messages;
  std::span<const uint64_t> times;
  // Where a line is made that goes through a write call.
  std::string& buffer;
  LogLineTime digits;

  size_t count() const { return messages.size(); }
  size_t length(size_t i) {
    digits.set(times[i]);
    return logLineLength(messages[i], digits);
  }
  void put(size_t i, char* at) {
    digits.set(times[i]);
    putLogLine(at, messages[i], digits);
  }
  std::string_view line(size_t i) {
    digits.set(times[i]);
    formatLogLine(buffer, messages[i], digits);
    return buffer;
  }
};

// Makes line `next` in the storage's file on `path`, in its mapping, with the lines after it that
// go before the file is due to swap (one look-up of the file for them all), or writes the one line
// when the file cannot be mapped. Called with keptFilesLock held.
Written appendMappedLines(const RDZABStorage* storage, const char* path, LogLines& lines, size_t next) {
  KeptLogFile* kept = keptEntryFor(storage, path);
  if (!kept->unmapped && !mappedLogsEnded) {
    if (!RDZMappedLogIsOpen(&kept->mapped)) {
      static const bool registered = atexit(closeMappedLogsAtExit) == 0;
      (void)registered;
      if (!RDZMappedLogOpen(&kept->mapped, path)) return {};
    }
    size_t at = next;
    bool full = false;
    while (at < lines.count()) {
      char* room = RDZMappedLogExtend(&kept->mapped, lines.length(at));
      if (room == nullptr) {
        full = true;
        break;
      }
      lines.put(at, room);
      ++at;
      if (!storage->restrictBySize || kept->mapped.length > storage->maxSize) break;
    }
    const uint64_t length = kept->mapped.length;
    if (full) {
      // No more room could be reserved: this line and the ones after it are written.
      RDZMappedLogClose(&kept->mapped);
      kept->unmapped = true;
    }
    if (at != next) return {length, at - next};
  }
  RDZFile* file = keptFileFor(storage, path);
  if (file == nullptr) return {};
  file->collectionDepth = 0;
  file->needComma = false;
  const std::string_view line = lines.line(next);
  RDZFileWriteLineAtOnce(file, line.data(), line.size());
  const uint64_t written = file->writtenLength;
  if (file->failed) RDZFileClose(file);
  return {written};
}

void onLoggingQueue(bool wait, std::function<void()> work) {
  auto queue = RDZContextLoggingQueue();
  if (!queue) {
    work();
  } else if (wait) {
    queue->sync(work);
  } else {
    queue->async(std::move(work));
  }
}

// Whether the storage's files swap after a record that left the active one `fileSize` long: the
// decision of RDZUserLoggingCheckAndSwapABFiles (a storage it cannot judge is left to it).
bool swapIsDue(const RDZABStorage* storage, uint64_t fileSize) {
  if (storage->restrictBySize) return fileSize > storage->maxSize;
  return storage->entryCount == nullptr || *storage->entryCount >= storage->maxEntries;
}

// The a/b writer's turn for `count` records: put(path, i) adds record i (and any after it that go
// before the files are due to swap) to the storage's active file under keptFilesLock; then the
// swap check, in the same turn. Records follow one another under one hold of the lock until one is
// due to swap the files, which the check does before the next. Records go through the logging
// queue; the run's own log lines (mapped) are serialised by a lock of their own instead, since
// nothing queued there touches that log and the queue's turn cost more than the copy of the line.
template <class Put>
void writeToActiveFile(RDZABStorage* storage, const char** activePath, bool mapped, size_t count, const Put& put) {
  if (storage == nullptr || activePath == nullptr || count == 0) return;
  {
    std::lock_guard<std::mutex> lock(activePathLock());
    if (*activePath == nullptr) return;
  }
  if ((storage->restrictBySize ? storage->maxSize : storage->maxEntries) == 0) return;
  auto turn = [&] {
    for (size_t next = 0; next < count;) {
      // The active file is taken in the turn, after any swap made before this write: a path
      // taken earlier could be the file that swap is about to delete.
      const char* path;
      {
        std::lock_guard<std::mutex> lock(activePathLock());
        path = *activePath;
      }
      uint64_t written = 0;
      {
        std::lock_guard<std::mutex> lock(keptFilesLock());
        do {
          const Written done = path != nullptr ? put(path, next) : Written{};
          next += done.records;
          if (!done.length) {
            RDZSDKLogError("Unable to open log file");
            written = 0;
          } else {
            written = *done.length;
            if (!storage->restrictBySize && storage->entryCount != nullptr) *storage->entryCount += done.records;
          }
        } while (next < count && !swapIsDue(storage, written));
      }
      // Checked in the same turn as the write: a turn of its own on the queue would wake it once
      // more for every line, and the next write would wait for it.
      RDZUserLoggingCheckAndSwapABFiles(storage, activePath, written);
    }
  };
  if (mapped) {
    static std::mutex linesLock;
    std::lock_guard<std::mutex> lock(linesLock);
    turn();
  } else {
    onLoggingQueue(true, turn);
  }
}

std::string describe(const Value& value) { return value.isString() ? value.asString() : value.description(); }

std::string formatted(const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

void writeInfo(RDZFile* file, const char* key, const ValueDictionary* info) {
  if (info == nullptr || info->empty()) return;
  RDZFileWriteHashKey(file, key);
  RDZFileWriteArrayStart(file);
  for (const auto& [name, value] : *info) {
    if (value.isObject()) continue;  // cannot describe itself
    RDZFileWriteArrayStart(file);
    RDZFileWriteArrayEntryHexEncodedString(file, name.c_str());
    RDZFileWriteArrayEntryHexEncodedString(file, describe(value).c_str());
    RDZFileWriteArrayEnd(file);
  }
  RDZFileWriteArrayEnd(file);
}

}  // namespace

void RDZUserLoggingWriteKVSection(RDZFile* file, const std::string& key, const Value& value) {
  RDZFileWriteSectionStart(file, "kv");
  RDZFileWriteHashStart(file);
  RDZFileWriteHashEntryHexEncodedString(file, "key", key.c_str());
  RDZFileWriteHashEntryHexEncodedString(file, "value", value.isNull() ? nullptr : value.asString().c_str());
  RDZFileWriteHashEnd(file);
  RDZFileWriteSectionEnd(file);
}

namespace {

// The "kv" objects of one file, in file order.
std::vector<Value> pairsOf(const char* path) {
  std::vector<Value> pairs;
  auto sections = RDZFileReadSections(path, true);
  if (!sections) return pairs;
  for (const Value& section : *sections) {
    const Value& pair = section["kv"];
    if (pair.isDictionary()) pairs.push_back(pair);
  }
  return pairs;
}

}  // namespace

RDZKVStorage* RDZUserLoggingUserKVStorage() {
  return rdzContext.readonly != nullptr ? &rdzContext.readonly->logging.userKVStorage : nullptr;
}

RDZKVStorage* RDZUserLoggingInternalKVStorage() {
  return rdzContext.readonly != nullptr ? &rdzContext.readonly->logging.internalKVStorage : nullptr;
}

void RDZUserLoggingInitialize(RDZUserLoggingReadOnlyContext* readonly, RDZUserLoggingWritableContext* writable) {
  readonly->userKVStorage.maxIncrementalCount = 64;
  readonly->internalKVStorage.maxIncrementalCount = 64;
  writable->activeUserLogPath = readonly->logStorage.aPath;
  writable->activeErrorLogPath = readonly->errorStorage.aPath;
  writable->activeCustomExceptionPath = readonly->customExceptionStorage.aPath;
  writable->userKVCount = 0;
  writable->internalKVCount = 0;
  writable->errorsCount = 0;
}

void RDZUserLoggingRecordUserKeyValue(const std::optional<std::string>& key, const Value& value) {
  if (!initialized()) return;
  RDZUserLoggingRecordKeyValue(key, value, RDZUserLoggingUserKVStorage(), &rdzContext.writable->logging.userKVCount);
}

void RDZUserLoggingRecordUserKeysAndValues(const Value& keysAndValues) {
  if (!initialized()) return;
  RDZUserLoggingRecordKeysAndValues(keysAndValues, RDZUserLoggingUserKVStorage(),
                                    &rdzContext.writable->logging.userKVCount);
}

void RDZUserLoggingRecordInternalKeyValue(const std::optional<std::string>& key, const Value& value) {
  if (!initialized()) return;
  RDZUserLoggingRecordKeyValue(key, value, RDZUserLoggingInternalKVStorage(),
                               &rdzContext.writable->logging.internalKVCount);
}

void RDZUserLoggingWriteInternalKeyValue(const std::string& key, const std::string& value) {
  RDZUserLoggingWriteInternalKeyValues({{key, value}});
}

void RDZUserLoggingWriteInternalKeyValues(const std::vector<std::pair<std::string, std::string>>& pairs) {
  RDZKVStorage* storage = RDZUserLoggingInternalKVStorage();
  if (storage == nullptr || storage->incrementalPath == nullptr) return;
  RDZFile file;
  if (!RDZFileInitWithPath(&file, storage->incrementalPath, true)) {
    RDZSDKLogError("Unable to open k-v file");
    return;
  }
  for (const auto& [key, value] : pairs) RDZUserLoggingWriteKVSection(&file, key, Value(value));
  RDZFileClose(&file);
}

void RDZUserLoggingRecordKeyValue(const std::optional<std::string>& key, const Value& value, RDZKVStorage* storage,
                                  uint32_t* counter) {
  if (!initialized()) return;
  if (!key) {
    RDZSDKLogError("User provided bad key");
    return;
  }
  ValueDictionary single;
  single.set(*key, value);
  RDZUserLoggingRecordKeysAndValues(Value(single), storage, counter);
}

void RDZUserLoggingRecordKeysAndValues(const Value& keysAndValues, RDZKVStorage* storage, uint32_t* counter) {
  if (!initialized()) return;
  if (!keysAndValues.isDictionary()) {
    RDZSDKLogError("User provided bad key/value dictionary");
    return;
  }
  if (keysAndValues.asDictionary().empty()) {
    RDZSDKLogError("User provided empty key/value dictionary");
    return;
  }
  ValueDictionary described;
  bool containsNull = false;
  for (const auto& [key, value] : keysAndValues.asDictionary()) {
    if (value.isNull()) {
      described.set(key, Value());
      containsNull = true;
    } else {
      described.set(key, Value(describe(value)));
    }
  }
  onLoggingQueue(true, [&] { RDZUserLoggingWriteKeysAndValues(described, storage, counter, containsNull); });
}

void RDZUserLoggingWriteKeysAndValues(const ValueDictionary& keysAndValues, RDZKVStorage* storage, uint32_t* counter,
                                      bool containsNullValue) {
  if (storage == nullptr || counter == nullptr) return;
  RDZFile file;
  if (!RDZFileInitWithPath(&file, storage->incrementalPath, true)) {
    RDZSDKLogError("Unable to open k-v file");
    return;
  }
  for (const auto& [key, value] : keysAndValues) RDZUserLoggingWriteKVSection(&file, key, value);
  RDZFileClose(&file);
  *counter += static_cast<uint32_t>(keysAndValues.size());
  if (*counter >= storage->maxIncrementalCount || containsNullValue) {
    onLoggingQueue(false, [storage, counter] {
      RDZUserLoggingCompactKVEntries(storage);
      *counter = 0;
    });
  }
}

void RDZUserLoggingCompactKVEntries(RDZKVStorage* storage) {
  ValueDictionary pairs = RDZUserLoggingGetCompactedKVEntries(storage, false);
  if (!RDZUnlinkIfExists(storage->compactedPath)) {
    RDZSDKLogError("Error: Unable to remove compacted KV store before compaction %s", strerror(errno));
  }
  RDZFile file;
  if (!RDZFileInitWithPath(&file, storage->compactedPath, true)) {
    RDZSDKLogError("Error: Unable to open compacted k-v file");
    return;
  }
  uint32_t kept = 0;
  if (pairs.size() > storage->maxCount) {
    RDZSDKLogInfo("Truncating %d keys from KV set, which is above max %d",
                  static_cast<int>(pairs.size() - storage->maxCount), static_cast<int>(storage->maxCount));
  }
  for (const auto& [key, value] : pairs) {
    if (kept++ >= storage->maxCount) break;
    // The stored text stays hex-encoded.
    RDZFileWriteSectionStart(&file, "kv");
    RDZFileWriteHashStart(&file);
    RDZFileWriteHashEntryString(&file, "key", key.c_str());
    RDZFileWriteHashEntryString(&file, "value", value.asString().c_str());
    RDZFileWriteHashEnd(&file);
    RDZFileWriteSectionEnd(&file);
  }
  RDZFileClose(&file);
  if (!RDZUnlinkIfExists(storage->incrementalPath)) {
    RDZSDKLogError("Error: Unable to remove incremental KV store after compaction %s", strerror(errno));
  }
}

ValueDictionary RDZUserLoggingGetCompactedKVEntries(RDZKVStorage* storage, bool decodeHex) {
  ValueDictionary result;
  if (storage == nullptr || storage->compactedPath == nullptr || storage->incrementalPath == nullptr) {
    RDZSDKLogError("storage invalid");
    return result;
  }
  for (const Value& pair : pairsOf(storage->compactedPath)) {
    const Value& key = pair["key"];
    const Value& value = pair["value"];
    if (!key.isString() || !value.isString()) {
      RDZSDKLogError("compacted key/value contains a nil and must be dropped");
      continue;
    }
    result.set(key.asString(), value);
  }
  for (const Value& pair : pairsOf(storage->incrementalPath)) {
    const Value& key = pair["key"];
    if (!key.isString() || !pair.asDictionary().contains("value")) {
      RDZSDKLogError("incremental key/value contains a nil and must be dropped");
      continue;
    }
    const Value& value = pair["value"];
    if (value.isNull()) {
      result.remove(key.asString());
    } else {
      result.set(key.asString(), value);
    }
  }
  if (!decodeHex) return result;
  ValueDictionary decoded;
  for (const auto& [key, value] : result) {
    auto decodedKey = RDZFileHexDecodeString(key.c_str());
    auto decodedValue = value.isString() ? RDZFileHexDecodeString(value.asString().c_str()) : std::nullopt;
    if (!decodedKey || !decodedValue) {
      RDZSDKLogError("key/value is not hex encoded and must be dropped");
      continue;
    }
    decoded.set(*decodedKey, Value(*decodedValue));
  }
  return decoded;
}

namespace {

// Log lines, in order; through the file's mapping when mapped (the run's own log). Messages known to
// hold no zero byte are not looked through for one.
void logMessages(RDZABStorage* storage, const char** activePath, std::span<const std::string_view> messages,
                 bool mapped, bool withoutZeroBytes = false) {
  if (!initialized()) {
    for (std::string_view message : messages) {
      message = message.substr(0, message.find('\0'));
      fprintf(stderr,
              "WARNING: RDZLog has been used before (or concurrently with) Rodovadiruz initialization and cannot be "
              "recorded. The message was: \n%.*s\n",
              static_cast<int>(message.size()), message.data());
    }
    return;
  }
  // Every logged analytics event comes here. Its line is made in its turn straight into the
  // mapping of the run's own log, with the lines after it, each one whole before the next; a line
  // that goes through a write call is made whole in a buffer first and goes to the file in one
  // piece. It is the line that the section writers make of a "log" section with a hex "msg" and a
  // "time".
  thread_local std::vector<std::string_view> texts;
  thread_local std::vector<uint64_t> times;
  thread_local std::string buffer;
  texts.clear();
  times.clear();
  for (std::string_view text : messages) {
    if (storage != nullptr && text.size() > storage->maxSize) {
      fprintf(stderr,
              "WARNING: Attempted to write %zd bytes, but %d is the maximum size of the log. Truncating to %d "
              "bytes.\n",
              text.size(), static_cast<int>(storage->maxSize), static_cast<int>(storage->maxSize));
      text = text.substr(0, storage->maxSize);
    }
    // The message is a C string to the record: it ends at a zero byte.
    texts.push_back(withoutZeroBytes ? text : text.substr(0, text.find('\0')));
    times.push_back(static_cast<uint64_t>(Date::now().timeIntervalSince1970() * 1000.0));
  }
  LogLines lines{texts, times, buffer, {}};
  if (mapped) {
    writeToActiveFile(storage, activePath, true, lines.count(),
                      [&](const char* path, size_t i) { return appendMappedLines(storage, path, lines, i); });
  } else {
    for (size_t i = 0; i < lines.count(); ++i) {
      const std::string_view one = lines.line(i);
      RDZUserLoggingWriteAndCheckABFiles(storage, activePath,
                                         [&](RDZFile* file) { RDZFileWriteLineAtOnce(file, one.data(), one.size()); });
    }
  }
  // An unusually long line does not keep its buffer.
  constexpr size_t kMostKeptBytes = 512 * 1024;
  if (buffer.capacity() > kMostKeptBytes) std::string().swap(buffer);
}

void logMessage(RDZABStorage* storage, const char** activePath, const std::string& message, bool mapped) {
  const std::string_view one = message;
  logMessages(storage, activePath, std::span<const std::string_view>(&one, 1), mapped);
}

}  // namespace

void RDZLogMessageToStorage(RDZABStorage* storage, const char** activePath, const std::string& message) {
  logMessage(storage, activePath, message, false);
}

void RDZUserLoggingFormatLogLine(std::string& line, std::string_view message, uint64_t time) {
  LogLineTime digits;
  digits.set(time);
  formatLogLine(line, message, digits);
}

void RDZLogToStorage(RDZABStorage* storage, const char** activePath, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = formatted(format, arguments);
  va_end(arguments);
  RDZLogMessageToStorage(storage, activePath, message);
}

void RDZLogMessage(const std::string& message) {
  if (!initialized()) {
    logMessage(nullptr, nullptr, message, false);
    return;
  }
  logMessage(&rdzContext.readonly->logging.logStorage, &rdzContext.writable->logging.activeUserLogPath, message, true);
}

void RDZLogMessages(std::span<const std::string_view> messages) {
  if (!initialized()) {
    logMessages(nullptr, nullptr, messages, false);
    return;
  }
  logMessages(&rdzContext.readonly->logging.logStorage, &rdzContext.writable->logging.activeUserLogPath, messages, true,
              true);
}

void RDZLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = formatted(format, arguments);
  va_end(arguments);
  RDZLogMessage(message);
}

void RDZUserLoggingRecordError(const Error* error, const ValueDictionary* additionalInfo, const char* rolloutsText) {
  if (error == nullptr || !initialized()) return;
  void* addresses[128];
  int depth = backtrace(addresses, 128);
  uint64_t now = static_cast<uint64_t>(time(nullptr));
  Error copy = *error;
  std::optional<ValueDictionary> extra;
  if (additionalInfo != nullptr) extra = *additionalInfo;
  std::optional<std::string> rollouts;
  if (rolloutsText != nullptr) rollouts = rolloutsText;
  RDZUserLoggingWriteAndCheckABFiles(&rdzContext.readonly->logging.errorStorage,
                                     &rdzContext.writable->logging.activeErrorLogPath, [&](RDZFile* file) {
                                       RDZFileWriteSectionStart(file, "error");
                                       RDZFileWriteHashStart(file);
                                       RDZFileWriteHashEntryHexEncodedString(file, "domain", copy.domain().c_str());
                                       RDZFileWriteHashEntryInt64(file, "code", copy.code());
                                       RDZFileWriteHashEntryUint64(file, "time", now);
                                       RDZFileWriteHashKey(file, "stacktrace");
                                       RDZFileWriteArrayStart(file);
                                       for (int i = 0; i < depth; ++i)
                                         RDZFileWriteArrayEntryUint64(file, reinterpret_cast<uintptr_t>(addresses[i]));
                                       RDZFileWriteArrayEnd(file);
                                       writeInfo(file, "info", &copy.userInfo());
                                       writeInfo(file, "extra_info", extra ? &*extra : nullptr);
                                       if (rollouts) {
                                         RDZFileWriteHashKey(file, "rollouts");
                                         RDZFileWriteStringUnquoted(file, rollouts->c_str());
                                         file->needComma = true;
                                       }
                                       RDZFileWriteHashEnd(file);
                                       RDZFileWriteSectionEnd(file);
                                     });
}

void RDZUserLoggingWriteAndCheckABFiles(RDZABStorage* storage, const char** activePath,
                                        const RDZUserLoggingWriteBlock& write) {
  writeToActiveFile(storage, activePath, false, 1, [&](const char* path, size_t) -> Written {
    RDZFile* file = keptFileFor(storage, path);
    if (file == nullptr) return {};
    // Each record is a record of its own, as in a freshly opened file.
    file->collectionDepth = 0;
    file->needComma = false;
    write(file);
    RDZFileFlush(file);
    const uint64_t written = file->writtenLength;
    // A record cut short (a full disk) is not followed on the same descriptor: the next one
    // opens the file again.
    if (file->failed) RDZFileClose(file);
    return {written};
  });
}

void RDZUserLoggingCheckAndSwapABFiles(RDZABStorage* storage, const char** activePath, uint64_t fileSize) {
  if (!storage->restrictBySize && storage->entryCount == nullptr) {
    RDZSDKLogError("Error: storage has invalid pointer, but is restricted by entry count\n");
    return;
  }
  if (!swapIsDue(storage, fileSize)) return;
  if (!storage->restrictBySize) *storage->entryCount = 0;
  std::lock_guard<std::mutex> lock(activePathLock());
  const char* next = *activePath == storage->aPath ? storage->bPath : storage->aPath;
  emptyOrRemove(storage, next);
  *activePath = next;
}
