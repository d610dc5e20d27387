// Record file writer over open, write and close, and the line-by-line section reader.
#include "sdk/crash/capture/RDZFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
// The C library's header spells its answers in C's boolean type, which clang's C++ does not know.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

constexpr int kMaxWriteCalls = 50;

bool writeToDescriptor(RDZFile* file, const char* bytes, size_t length) {
  if (file->failed) return false;
  size_t remaining = length;
  for (int call = 0; call < kMaxWriteCalls; ++call) {
    ssize_t n = write(file->fd, bytes, remaining);
    if (n <= 0 || static_cast<size_t>(n) > remaining) break;
    if (static_cast<size_t>(n) == remaining) {
      file->writtenLength += length;
      return true;
    }
    bytes += n;
    remaining -= static_cast<size_t>(n);
  }
  file->failed = true;
  return false;
}

void flush(RDZFile* file) {
  if (file->writeBufferLength == 0) return;
  writeToDescriptor(file, file->writeBuffer, file->writeBufferLength);
  file->writeBufferLength = 0;
}

void writeRaw(RDZFile* file, const char* bytes, size_t length) {
  if (file == nullptr || file->fd < 0 || file->failed || bytes == nullptr || length == 0) return;
  if (!file->bufferWrites || file->writeBuffer == nullptr) {
    writeToDescriptor(file, bytes, length);
    return;
  }
  while (file->writeBufferLength + length >= kRDZFileBufferSize) {
    size_t take = kRDZFileBufferSize - 1 - file->writeBufferLength;
    memcpy(file->writeBuffer + file->writeBufferLength, bytes, take);
    file->writeBufferLength += take;
    file->writeBuffer[file->writeBufferLength] = '\0';
    flush(file);
    bytes += take;
    length -= take;
  }
  memcpy(file->writeBuffer + file->writeBufferLength, bytes, length);
  file->writeBufferLength += length;
}

void writeText(RDZFile* file, const char* text) { writeRaw(file, text, strlen(text)); }

// Length of the well-formed UTF-8 sequence at text (at most remaining bytes), 0 when it is not one.
size_t utf8SequenceLength(const unsigned char* text, size_t remaining) {
  unsigned char c = text[0];
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (remaining < length || text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

bool needsEscaping(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return true;
  }
  return false;
}

// Writes text as the inside of a JSON string: quote, backslash and control characters escaped,
// well-formed UTF-8 kept, every byte of a malformed sequence written as U+FFFD. Formats into a
// small stack buffer, so it allocates nothing and is safe in a signal handler.
void writeEscaped(RDZFile* file, const char* text, size_t length) {
  static const char digits[] = "0123456789abcdef";
  char chunk[64];
  size_t used = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    if (used + 8 > sizeof chunk) {
      writeRaw(file, chunk, used);
      used = 0;
    }
    unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      chunk[used++] = '\\';
      chunk[used++] = static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
      if (named != nullptr) {
        chunk[used++] = named[0];
        chunk[used++] = named[1];
      } else {
        const char escape[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
        memcpy(chunk + used, escape, sizeof escape);
        used += sizeof escape;
      }
      ++i;
    } else {
      size_t sequence = utf8SequenceLength(bytes + i, length - i);
      if (sequence == 0) {
        memcpy(chunk + used, "\\ufffd", 6);
        used += 6;
        ++i;
      } else {
        memcpy(chunk + used, bytes + i, sequence);
        used += sequence;
        i += sequence;
      }
    }
  }
  writeRaw(file, chunk, used);
}

void writeQuoted(RDZFile* file, const char* text, bool asKey) {
  size_t length = strlen(text);
  size_t shortLimit = asKey ? 11 : 12;
  bool escape = needsEscaping(text, length);
  if (length <= shortLimit && !escape) {
    char line[16];
    size_t at = 0;
    line[at++] = '"';
    memcpy(line + at, text, length);
    at += length;
    line[at++] = '"';
    if (asKey) line[at++] = ':';
    writeRaw(file, line, at);
    return;
  }
  writeRaw(file, "\"", 1);
  if (escape) {
    writeEscaped(file, text, length);
  } else {
    writeRaw(file, text, length);
  }
  writeRaw(file, asKey ? "\":" : "\"", asKey ? 2 : 1);
}

void writeUnsigned(RDZFile* file, uint64_t value) {
  char buffer[21];
  writeText(file, RDZFileFormatUnsigned(buffer, sizeof buffer, value, 10));
}

void writeSigned(RDZFile* file, int64_t value) {
  if (value < 0) {
    writeRaw(file, "-", 1);
    writeUnsigned(file, 0ull - static_cast<uint64_t>(value));
  } else {
    writeUnsigned(file, static_cast<uint64_t>(value));
  }
}

// The two digits of every byte, made at compile time.
struct HexPairs {
  char digits[256][2];
  constexpr HexPairs() : digits() {
    constexpr char hex[] = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
      digits[byte][0] = hex[byte >> 4];
      digits[byte][1] = hex[byte & 0x0F];
    }
  }
};
constexpr HexPairs kHexPairs;

// The digits go into a chunk a few hundred bytes at a time, and each chunk is one copy into the
// file's buffer.
void writeHex(RDZFile* file, const uint8_t* bytes, size_t length) {
  writeRaw(file, "\"", 1);
  char chunk[256];
  while (length > 0) {
    size_t take = std::min(length, sizeof chunk / 2);
    RDZFileHexEncode(chunk, bytes, take);
    writeRaw(file, chunk, 2 * take);
    bytes += take;
    length -= take;
  }
  writeRaw(file, "\"", 1);
}

void collectionStart(RDZFile* file, const char* opening) {
  if (file->needComma) writeRaw(file, ",", 1);
  writeText(file, opening);
  file->collectionDepth++;
  file->needComma = false;
}

void collectionEnd(RDZFile* file, const char* closing) {
  writeText(file, closing);
  if (file->collectionDepth > 0) {
    file->collectionDepth--;
    file->needComma = file->collectionDepth > 0;
  }
}

void arrayComma(RDZFile* file) {
  if (file->needComma) writeRaw(file, ",", 1);
}

}  // namespace

#if defined(__x86_64__)
namespace {

// Whether the processor has 32-byte integer vectors that the system lets the program use, asked once
// at load from what the C library learned of the processor when the loader started. The compiler's
// own probe (__builtin_cpu_supports) ran the cpuid instruction some fifteen times from a constructor
// at every start, and a virtual machine traps each of them: some 110 microseconds of every start.
const bool kHexEncodeWide = CPU_FEATURE_ACTIVE(AVX2);

// The digits of the thirty-two bytes at `at`: each nibble looked up among the digits in vector
// registers, and the two halves of each byte put side by side.
__attribute__((target("avx2"), always_inline)) inline void hexEncodeBlock(char* out, const uint8_t* bytes, size_t at) {
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i digits =
      _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', '0', '1', '2',
                       '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
  const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(block, 4), low));
  const __m256i lowDigits = _mm256_shuffle_epi8(digits, _mm256_and_si256(block, low));
  // Side by side within each half of the register: bytes 0-7 and 16-23, then 8-15 and 24-31.
  const __m256i first = _mm256_unpacklo_epi8(high, lowDigits), second = _mm256_unpackhi_epi8(high, lowDigits);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * at), _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * at + 32), _mm256_permute2x128_si256(first, second, 0x31));
}

// Thirty-two bytes at a time (at least that many), and the text's end as the block that ends it
// (over digits already written the same).
__attribute__((target("avx2"))) void hexEncodeWide(char* out, const uint8_t* bytes, size_t length) {
  size_t i = 0;
  for (; i + 32 <= length; i += 32) hexEncodeBlock(out, bytes, i);
  if (i != length) hexEncodeBlock(out, bytes, length - 32);
}

}  // namespace
#endif

char* RDZFileHexEncode(char* out, const uint8_t* bytes, size_t length) {
  // Every logged event's breadcrumb passes here: thirty-two or sixteen bytes at a time, each nibble
  // to its digit in vector registers; a text shorter than that by one table look-up a byte.
#if defined(__x86_64__)
  if (length >= 32 && kHexEncodeWide) {
    hexEncodeWide(out, bytes, length);
    return out + 2 * length;
  }
#endif
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9), zero = _mm_set1_epi8('0'),
                letters = _mm_set1_epi8('a' - '0' - 10);
  auto digits = [&](__m128i nibbles) {
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero), _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letters));
  };
  auto encode = [&](size_t at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(block, 4), low), lowNibbles = _mm_and_si128(block, low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at), digits(_mm_unpacklo_epi8(high, lowNibbles)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at + 16), digits(_mm_unpackhi_epi8(high, lowNibbles)));
  };
  for (; i + 16 <= length; i += 16) encode(i);
  // The bytes after the last whole block, as the block that ends the text (over digits already
  // written the same).
  if (i != length && length >= 16) {
    encode(length - 16);
    i = length;
  }
#endif
  for (; i < length; ++i) memcpy(out + 2 * i, kHexPairs.digits[bytes[i]], 2);
  return out + 2 * length;
}

char* RDZFileFormatUnsigned(char* buffer, size_t size, uint64_t value, unsigned base) {
  static const char digits[] = "0123456789abcdef";
  if (base != 16) base = 10;
  char* at = buffer + size - 1;
  *at = '\0';
  do {
    *--at = digits[value % base];
    value /= base;
  } while (value != 0 && at > buffer);
  return at;
}

bool RDZFileInitWithPath(RDZFile* file, const char* path, bool bufferWrites) {
  return RDZFileInitWithPathMode(file, path, true, bufferWrites);
}

bool RDZFileInitWithPathMode(RDZFile* file, const char* path, bool appendMode, bool bufferWrites) {
  if (file == nullptr) {
    RDZSDKLogError("Error: file is null");
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (appendMode ? O_APPEND : O_TRUNC);
  // A link planted at a record path must not send the write elsewhere.
  int fd = path != nullptr ? open(path, flags | O_NOFOLLOW, 0644) : -1;
  if (fd < 0) {
    RDZSDKLogError("Error: Unable to open file %s", strerror(errno));
    RDZSDKLogError("Error: file descriptor invalid");
    return false;
  }
  return RDZFileInit(file, fd, appendMode, bufferWrites);
}

bool RDZFileInit(RDZFile* file, int fd, bool appendMode, bool bufferWrites) {
  if (file == nullptr) {
    RDZSDKLogError("Error: file is null");
    return false;
  }
  *file = RDZFile{};
  file->fd = fd;
  file->bufferWrites = bufferWrites;
  if (bufferWrites) {
    file->writeBuffer = static_cast<char*>(malloc(kRDZFileBufferSize));
    file->ownsWriteBuffer = true;
    if (file->writeBuffer == nullptr) {
      RDZSDKLogError("Unable to malloc in RDZFileInit");
      return false;
    }
  }
  file->writtenLength = 0;
  if (appendMode) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      RDZSDKLogError("Failed to read filesize from %@ with error %@");
      free(file->writeBuffer);
      file->writeBuffer = nullptr;
      return false;
    }
    if (info.st_size >= 1) file->writtenLength += static_cast<uint64_t>(info.st_size);
  }
  return true;
}

void RDZFileUseWriteBuffer(RDZFile* file, char* buffer) {
  if (file == nullptr || buffer == nullptr) return;
  flush(file);
  if (file->ownsWriteBuffer) free(file->writeBuffer);
  file->writeBuffer = buffer;
  file->ownsWriteBuffer = false;
  file->bufferWrites = true;
  file->writeBufferLength = 0;
}

void RDZFileFlush(RDZFile* file) {
  if (file != nullptr && file->bufferWrites && file->writeBuffer != nullptr) flush(file);
}

bool RDZFileCloseWithOffset(RDZFile* file, uint64_t* finalSize) {
  if (file == nullptr) return false;
  if (file->bufferWrites && file->writeBuffer != nullptr) {
    flush(file);
    if (file->ownsWriteBuffer) free(file->writeBuffer);
  }
  if (finalSize != nullptr) *finalSize = file->writtenLength;
  bool closed = true;
  if (file->fd >= 0 && close(file->fd) != 0) {
    RDZSDKLogError("Error: Unable to close file %s", strerror(errno));
    closed = false;
  }
  *file = RDZFile{};
  return closed;
}

bool RDZFileClose(RDZFile* file) { return RDZFileCloseWithOffset(file, nullptr); }

bool RDZFileIsOpen(const RDZFile* file) { return file != nullptr && file->fd >= 0; }

void RDZFileWriteSectionStart(RDZFile* file, const char* name) {
  RDZFileWriteHashStart(file);
  RDZFileWriteHashKey(file, name);
}

void RDZFileWriteSectionEnd(RDZFile* file) {
  RDZFileWriteHashEnd(file);
  writeRaw(file, "\n", 1);
}

void RDZFileWriteHashStart(RDZFile* file) { collectionStart(file, "{"); }
void RDZFileWriteHashEnd(RDZFile* file) { collectionEnd(file, "}"); }
void RDZFileWriteArrayStart(RDZFile* file) { collectionStart(file, "["); }
void RDZFileWriteArrayEnd(RDZFile* file) { collectionEnd(file, "]"); }

void RDZFileWriteHashKey(RDZFile* file, const char* key) {
  if (file->needComma) writeRaw(file, ",", 1);
  writeQuoted(file, key != nullptr ? key : "", true);
  file->needComma = false;
}

void RDZFileWriteHashEntryUint64(RDZFile* file, const char* key, uint64_t value) {
  RDZFileWriteHashKey(file, key);
  writeUnsigned(file, value);
  file->needComma = true;
}

void RDZFileWriteHashEntryInt64(RDZFile* file, const char* key, int64_t value) {
  RDZFileWriteHashKey(file, key);
  writeSigned(file, value);
  file->needComma = true;
}

void RDZFileWriteHashEntryString(RDZFile* file, const char* key, const char* value) {
  RDZFileWriteHashKey(file, key);
  if (value == nullptr) {
    writeRaw(file, "null", 4);
  } else {
    writeQuoted(file, value, false);
  }
  file->needComma = true;
}

void RDZFileWriteHashEntryNSString(RDZFile* file, const char* key, const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  RDZFileWriteHashEntryString(file, key, value->c_str());
}

void RDZFileWriteHashEntryHexEncodedString(RDZFile* file, const char* key, const char* value) {
  RDZFileWriteHashKey(file, key);
  if (value == nullptr) {
    writeRaw(file, "null", 4);
  } else {
    writeHex(file, reinterpret_cast<const uint8_t*>(value), strlen(value));
  }
  file->needComma = true;
}

void RDZFileWriteHashEntryBoolean(RDZFile* file, const char* key, bool value) {
  RDZFileWriteHashKey(file, key);
  writeText(file, value ? "true" : "false");
  file->needComma = true;
}

void RDZFileWriteArrayEntryUint64(RDZFile* file, uint64_t value) {
  arrayComma(file);
  writeUnsigned(file, value);
  file->needComma = true;
}

void RDZFileWriteArrayEntryString(RDZFile* file, const char* value) {
  arrayComma(file);
  if (value == nullptr) {
    writeRaw(file, "null", 4);
  } else {
    writeQuoted(file, value, false);
  }
  file->needComma = true;
}

void RDZFileWriteArrayEntryHexEncodedString(RDZFile* file, const char* value) {
  arrayComma(file);
  if (value == nullptr) {
    writeRaw(file, "null", 4);
  } else {
    writeHex(file, reinterpret_cast<const uint8_t*>(value), strlen(value));
  }
  file->needComma = true;
}

void RDZFileWriteHexEncodedBytes(RDZFile* file, const uint8_t* value, size_t length) { writeHex(file, value, length); }

void RDZFileWriteStringUnquoted(RDZFile* file, const char* text) {
  if (text != nullptr) writeText(file, text);
}

void RDZFileWriteLineAtOnce(RDZFile* file, const char* bytes, size_t length) {
  if (file == nullptr || file->fd < 0 || file->failed || bytes == nullptr || length == 0) return;
  flush(file);
  writeToDescriptor(file, bytes, length);
}

int RDZFileOpenRecord(const char* path, int access, std::string* failure, struct stat* info) {
  auto refuse = [&](std::string why, int fd) {
    if (fd >= 0) close(fd);
    if (failure != nullptr) *failure = std::move(why);
    return -1;
  };
  if (path == nullptr) return refuse("no path", -1);
  int fd = open(path, access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(errno == ELOOP ? "the file is a symbolic link" : strerror(errno), -1);
  struct stat seen {};
  if (fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) return refuse("not a regular file", fd);
  if (info != nullptr) *info = seen;
  return fd;
}

std::optional<Data> RDZFileReadRecord(const char* path, std::string* failure) {
  auto refuse = [&](std::string why) -> std::optional<Data> {
    if (failure != nullptr) *failure = std::move(why);
    return std::nullopt;
  };
  std::string opened;
  int fd = RDZFileOpenRecord(path, O_RDONLY, &opened);
  if (fd < 0) return refuse(std::move(opened));
  Error error;
  std::optional<Data> data = FileManager::readDataFromDescriptor(fd, path, kRDZMaxRecordFileSize, &error);
  close(fd);
  if (!data) return refuse(error.localizedDescription());
  return data;
}

std::optional<std::vector<Value>> RDZFileReadSections(const char* path, bool deleteOnFailure,
                                                      const RDZFileSectionMap& map) {
  if (path == nullptr) {
    RDZSDKLogError("Error: input path is invalid");
    return std::nullopt;
  }
  std::string failure;
  auto contents = RDZFileReadRecord(path, &failure);
  if (!contents) {
    if (deleteOnFailure) unlink(path);
    RDZSDKLogError("Unable to read file %s: %s", path, failure.c_str());
    return std::nullopt;
  }
  std::vector<Value> sections;
  std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    auto parsed = JSONSerialization::JSONObjectWithString(line);
    if (!parsed || !parsed->isDictionary()) continue;
    if (map) {
      auto mapped = map(*parsed);
      if (mapped) sections.push_back(std::move(*mapped));
    } else {
      sections.push_back(std::move(*parsed));
    }
  }
  return sections;
}

std::optional<std::string> RDZFileHexDecodeString(const char* hex) {
  if (hex == nullptr) return std::nullopt;
  // A text that is not whole pairs of hexadecimal digits was not written by the writer: refused
  // whole, never read up to the damage (two damaged keys could otherwise read as one).
  auto bytes = DataUtil::hexDecode(hex);
  if (!bytes) return std::nullopt;
  // The decoded bytes are read as a zero-terminated text.
  auto zero = std::find(bytes->begin(), bytes->end(), uint8_t{0});
  return std::string(bytes->begin(), zero);
}
