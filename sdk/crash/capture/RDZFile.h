// The crash-safe record file writer (one single-key JSON section per line) and its section reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

class Value;
struct stat;

constexpr size_t kRDZFileBufferSize = 1000;

// Caller-owned writer state, usually on the stack. Only open, write and close touch the file.
struct RDZFile {
  int32_t fd = -1;
  int32_t collectionDepth = 0;
  bool needComma = false;
  bool bufferWrites = false;
  char* writeBuffer = nullptr;
  // Whether close frees writeBuffer (false for a buffer lent with RDZFileUseWriteBuffer).
  bool ownsWriteBuffer = false;
  size_t writeBufferLength = 0;
  uint64_t writtenLength = 0;
  // Set when a write could not be completed (a full disk): what reached the file is a prefix of the
  // record, so nothing more is written after it, and the record is ended with RDZFileEndCutRecord.
  bool failed = false;
};

bool RDZFileInitWithPath(RDZFile* file, const char* path, bool bufferWrites);
bool RDZFileInitWithPathMode(RDZFile* file, const char* path, bool appendMode, bool bufferWrites);
bool RDZFileInit(RDZFile* file, int fd, bool appendMode, bool bufferWrites);
// Buffers further writes in buffer (kRDZFileBufferSize bytes, owned by the caller and not freed),
// so that an open file can be buffered without allocating (a signal handler's record).
void RDZFileUseWriteBuffer(RDZFile* file, char* buffer);
// Writes out what is buffered.
void RDZFileFlush(RDZFile* file);
bool RDZFileClose(RDZFile* file);
bool RDZFileCloseWithOffset(RDZFile* file, uint64_t* finalSize);
bool RDZFileIsOpen(const RDZFile* file);

void RDZFileWriteSectionStart(RDZFile* file, const char* name);
void RDZFileWriteSectionEnd(RDZFile* file);
void RDZFileWriteHashStart(RDZFile* file);
void RDZFileWriteHashEnd(RDZFile* file);
void RDZFileWriteArrayStart(RDZFile* file);
void RDZFileWriteArrayEnd(RDZFile* file);
void RDZFileWriteHashKey(RDZFile* file, const char* key);
void RDZFileWriteHashEntryUint64(RDZFile* file, const char* key, uint64_t value);
void RDZFileWriteHashEntryInt64(RDZFile* file, const char* key, int64_t value);
void RDZFileWriteHashEntryString(RDZFile* file, const char* key, const char* value);
// Nothing at all (not even the key) for an empty or absent string.
void RDZFileWriteHashEntryNSString(RDZFile* file, const char* key, const std::optional<std::string>& value);
void RDZFileWriteHashEntryHexEncodedString(RDZFile* file, const char* key, const char* value);
void RDZFileWriteHashEntryBoolean(RDZFile* file, const char* key, bool value);
void RDZFileWriteArrayEntryUint64(RDZFile* file, uint64_t value);
void RDZFileWriteArrayEntryString(RDZFile* file, const char* value);
void RDZFileWriteArrayEntryHexEncodedString(RDZFile* file, const char* value);
void RDZFileWriteStringUnquoted(RDZFile* file, const char* text);
// Writes what is buffered, then the bytes (a record line made in memory) in one write call of
// their own, whatever their length.
void RDZFileWriteLineAtOnce(RDZFile* file, const char* bytes, size_t length);
// The two lowercase hexadecimal digits of each byte (2 * length characters, not terminated) at
// out, as the hex entries write them; returns the end of the digits.
char* RDZFileHexEncode(char* out, const uint8_t* bytes, size_t length);
// Writes the bytes of value as quoted lowercase hex (length bytes, zeros included).
void RDZFileWriteHexEncodedBytes(RDZFile* file, const uint8_t* value, size_t length);

// Formats value right to left in base 10 or 16 into buffer (at least 21 bytes), zero-terminated;
// returns the start of the digits inside buffer.
char* RDZFileFormatUnsigned(char* buffer, size_t size, uint64_t value, unsigned base);

// The largest record file that is read back or carried in a report; a larger one is refused (the
// transport's store could not hold it anyway).
constexpr uint64_t kRDZMaxRecordFileSize = 16 * 1024 * 1024;

// A record file of a report folder opened outside a crash, the one way every reader and every
// later writer of one opens it: never through a symbolic link, only a regular file, without
// waiting on a named pipe. access is O_RDONLY or O_RDWR. The descriptor (close-on-exec), or -1
// with *failure saying why when given; *info gets what fstat saw when given.
int RDZFileOpenRecord(const char* path, int access, std::string* failure = nullptr, struct stat* info = nullptr);

// A record file of a report folder read whole, the one way every reader of one takes it: never
// through a symbolic link (a link planted in a report folder must not carry another file into a
// report, nor have a repair written over its target's lines), only a regular file, and at most
// kRDZMaxRecordFileSize bytes. nullopt otherwise, with *failure saying why when given.
std::optional<Data> RDZFileReadRecord(const char* path, std::string* failure = nullptr);

// Every line of the record file (read by RDZFileReadRecord) that parses as a JSON object, in file
// order; lines that do not parse (a partial last line) are skipped. A map block may replace each object or drop it
// (nullopt).
using RDZFileSectionMap = std::function<std::optional<Value>(const Value&)>;
std::optional<std::vector<Value>> RDZFileReadSections(const char* path, bool deleteOnFailure,
                                                      const RDZFileSectionMap& map = nullptr);
// The text of a hex-encoded string: pairs of hexadecimal digits (either case), read up to the first
// zero byte. nullopt for a null pointer, an odd number of digits or any other character.
std::optional<std::string> RDZFileHexDecodeString(const char* hex);

// Ends a record that could not be completed (a fault or a full disk while it was written, or a
// process killed meanwhile): its last line is shortened to the last value written whole and its
// open objects and arrays are closed, so that every line stays one JSON object, and a last
// "truncated" section says why ({"reason":...,"section": the name of the cut section, when a line
// was cut}). Uses only open, read, write, ftruncate and close on stack buffers: safe in a signal
// handler. False when the file cannot be opened or written.
bool RDZFileEndCutRecord(const char* path, const char* reason);
// For the next launch: whether the crash record at path was left unfinished (its last line cut, or
// no closing "storage" section) without saying so; such a record is then ended as cut, with reason.
bool RDZFileEndUnfinishedRecord(const char* path, const char* reason);
// For the next launch: whether any record file at path ends in a cut line (a crash or a kill came
// while a thread wrote it); such a file is then ended as cut, with reason.
// A zero tail first goes (RDZFileDropReservedTail); a file still locked by its writer is left alone.
bool RDZFileEndCutLastLine(const char* path, const char* reason);
// Drops the zero bytes at the end of a record file: room a writer reserved past its lines
// (RDZMappedLog) and never filled, left when its run ended without closing it. No record line holds
// a zero byte; a file of nothing but zero bytes goes. False, with nothing done, while a live writer
// holds the file.
bool RDZFileDropReservedTail(const char* path);
