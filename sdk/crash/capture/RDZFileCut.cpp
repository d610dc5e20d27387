// Ending a record file that was cut: the last line shortened to what was written whole and closed,
// and a "truncated" section after it. Works on what reached the disk, not on the writer's state,
// so that it holds whatever interrupted the writer and wherever.
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/Value.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/capture/RDZSDKLog.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kChunk = 4096;
constexpr size_t kNameLength = 32;

// Reads exactly length bytes at offset (fewer only at the end of the file).
ssize_t readAt(int fd, char* buffer, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The offset where the last line starts: just after the last newline before the end (0 when none).
off_t lastLineStart(int fd, off_t size) {
  char buffer[kChunk];
  off_t end = size;
  // A newline at the very end closes the last line: the search starts before it.
  if (end > 0 && readAt(fd, buffer, 1, end - 1) == 1 && buffer[0] == '\n') return size;
  while (end > 0) {
    off_t start = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
    ssize_t n = readAt(fd, buffer, static_cast<size_t>(end - start), start);
    if (n <= 0) return 0;
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (buffer[i] == '\n') return start + i + 1;
    }
    end = start;
  }
  return 0;
}

// A streaming reader of one JSON line that remembers the last point where everything before it
// can be closed into a complete object: after an opening brace or bracket, or after a value
// written whole (a number or literal only counts as whole once the character after it is seen).
class CutScanner {
 public:
  // Feeds the next bytes; false once the text stops making sense (the cut point stays where it was).
  bool feed(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i, ++offset_) {
      if (!step(bytes[i])) return false;
    }
    return true;
  }

  uint64_t safeLength() const { return safeLength_; }
  // The closing characters for the safe point, innermost first, zero-terminated.
  void closers(char* out) const {
    int n = 0;
    for (int i = safeDepth_ - 1; i >= 0; --i) out[n++] = safeStack_[i] == '{' ? '}' : ']';
    out[n] = '\0';
  }
  // Whether the safe point holds nothing but the line's opening brace.
  bool safeIsEmpty() const { return safeLength_ <= 1 && safeDepth_ <= 1; }
  // The first key of the line when it was written whole, else null.
  const char* sectionName() const { return nameComplete_ ? name_ : nullptr; }

 private:
  enum State { kObjectStart, kKeyNext, kColonNext, kValueNext, kArrayStart, kAfterValue, kDone };

  void markSafe(uint64_t length) {
    safeLength_ = length;
    safeDepth_ = depth_;
    memcpy(safeStack_, stack_, static_cast<size_t>(depth_));
  }

  bool expectsValue() const { return state_ == kValueNext || state_ == kArrayStart; }

  bool step(char c) {
    if (inString_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (stringIsKey_) {
          state_ = kColonNext;
          if (capturingName_) {
            capturingName_ = false;
            nameComplete_ = nameLength_ > 0;
          }
        } else {
          state_ = kAfterValue;
          markSafe(offset_ + 1);
        }
      } else if (capturingName_) {
        if (nameLength_ + 1 < kNameLength && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
          name_[nameLength_++] = c;
          name_[nameLength_] = '\0';
        } else {
          nameLength_ = 0;
          name_[0] = '\0';
          capturingName_ = false;
        }
      }
      return true;
    }
    if (inScalar_) {
      bool ends = c == ',' || c == '}' || c == ']' || c == ' ';
      if (!ends) return true;
      inScalar_ = false;
      state_ = kAfterValue;
      markSafe(offset_);
    }
    switch (c) {
      case '{':
      case '[':
        if (depth_ == 0 ? offset_ != 0 : !expectsValue()) return false;
        if (depth_ == kMaxDepth) return false;
        stack_[depth_++] = c;
        state_ = c == '{' ? kObjectStart : kArrayStart;
        markSafe(offset_ + 1);
        return true;
      case '}':
      case ']': {
        char open = c == '}' ? '{' : '[';
        if (depth_ == 0 || stack_[depth_ - 1] != open) return false;
        if (state_ != kAfterValue && state_ != (c == '}' ? kObjectStart : kArrayStart)) return false;
        --depth_;
        state_ = depth_ == 0 ? kDone : kAfterValue;
        markSafe(offset_ + 1);
        return true;
      }
      case ',':
        if (state_ != kAfterValue || depth_ == 0) return false;
        state_ = stack_[depth_ - 1] == '{' ? kKeyNext : kValueNext;
        return true;
      case ':':
        if (state_ != kColonNext) return false;
        state_ = kValueNext;
        return true;
      case '"':
        if (depth_ > 0 && stack_[depth_ - 1] == '{' && (state_ == kObjectStart || state_ == kKeyNext)) {
          stringIsKey_ = true;
          // The section's name is the first key of the line.
          capturingName_ = depth_ == 1 && state_ == kObjectStart;
        } else if (expectsValue()) {
          stringIsKey_ = false;
        } else {
          return false;
        }
        inString_ = true;
        return true;
      case ' ':
      case '\t':
      case '\r': return true;
      default:
        if (!expectsValue()) return false;
        inScalar_ = true;
        return true;
    }
  }

  uint64_t offset_ = 0;
  char stack_[kMaxDepth] = {};
  int depth_ = 0;
  State state_ = kValueNext;
  bool inString_ = false;
  bool escape_ = false;
  bool stringIsKey_ = false;
  bool inScalar_ = false;
  bool capturingName_ = false;
  bool nameComplete_ = false;
  char name_[kNameLength] = {};
  size_t nameLength_ = 0;
  uint64_t safeLength_ = 0;
  char safeStack_[kMaxDepth] = {};
  int safeDepth_ = 0;
};

// Writes the closing characters of the cut line, then {"truncated":{"reason":...,"section":...}}
// and a newline, where the file's offset stands.
bool writeEnding(int fd, const char* closing, const char* reason, const char* section) {
  RDZFile file;
  if (!RDZFileInit(&file, fd, false, false)) return false;
  RDZFileWriteStringUnquoted(&file, closing);
  RDZFileWriteSectionStart(&file, "truncated");
  RDZFileWriteHashStart(&file);
  RDZFileWriteHashEntryString(&file, "reason", reason != nullptr ? reason : "unknown");
  if (section != nullptr && section[0] != '\0') RDZFileWriteHashEntryString(&file, "section", section);
  RDZFileWriteHashEnd(&file);
  RDZFileWriteSectionEnd(&file);
  return !file.failed;
}

}  // namespace

bool RDZFileEndCutRecord(const char* path, const char* reason) {
  if (path == nullptr) return false;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    RDZSDKLogError("Error: Unable to open file %s", strerror(errno));
    return false;
  }
  off_t size = lseek(fd, 0, SEEK_END);
  off_t lineStart = size > 0 ? lastLineStart(fd, size) : 0;
  CutScanner scanner;
  char closing[kMaxDepth + 2] = {0};
  off_t keep = lineStart;
  if (lineStart < size) {
    char buffer[kChunk];
    for (off_t at = lineStart; at < size;) {
      ssize_t n = readAt(fd, buffer, sizeof buffer, at);
      if (n <= 0 || !scanner.feed(buffer, static_cast<size_t>(n))) break;
      at += n;
    }
    if (!scanner.safeIsEmpty()) {
      keep = lineStart + static_cast<off_t>(scanner.safeLength());
      scanner.closers(closing);
      strcat(closing, "\n");
    }
  }
  bool ok = ftruncate(fd, keep) == 0 && lseek(fd, keep, SEEK_SET) == keep;
  ok = ok && writeEnding(fd, closing, reason, lineStart < size ? scanner.sectionName() : nullptr);
  if (!ok) RDZSDKLogError("Unable to end the cut record %s", strerror(errno));
  close(fd);
  return ok;
}

namespace {

// Whether the file's last byte ends a line (an empty or unreadable file counts as ended).
bool endsWithNewline(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char last = '\n';
  off_t size = lseek(fd, 0, SEEK_END);
  if (size > 0 && readAt(fd, &last, 1, size - 1) != 1) last = '\n';
  close(fd);
  return last == '\n';
}

}  // namespace

bool RDZFileEndUnfinishedRecord(const char* path, const char* reason) {
  if (path == nullptr) return false;
  auto sections = RDZFileReadSections(path, false);
  if (!sections || sections->empty()) return false;
  bool finished = false;
  for (const Value& section : *sections) {
    if (section.asDictionary().contains("truncated")) return false;
    if (section.asDictionary().contains("storage")) finished = true;
  }
  if (finished && endsWithNewline(path)) return false;
  return RDZFileEndCutRecord(path, reason);
}

bool RDZFileDropReservedTail(const char* path) {
  if (path == nullptr) return true;
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  off_t size = lseek(fd, 0, SEEK_END);
  char last = '\n';
  if (size <= 0 || readAt(fd, &last, 1, size - 1) != 1 || last != '\0') {
    close(fd);
    return true;
  }
  // The writer's lock: held while a run still copies lines into the room.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  char buffer[kChunk];
  off_t keep = 0;
  for (off_t end = size; end > 0 && keep == 0;) {
    off_t start = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
    ssize_t n = readAt(fd, buffer, static_cast<size_t>(end - start), start);
    if (n <= 0) break;
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (buffer[i] != '\0') {
        keep = start + i + 1;
        break;
      }
    }
    end = start;
  }
  // A file of nothing but room held no line yet: a log that a swap had emptied, which goes as
  // the swap would have removed it.
  if (keep == 0) unlink(path);
  else if (ftruncate(fd, keep) != 0) RDZSDKLogError("Unable to drop the reserved room of %s", strerror(errno));
  close(fd);
  return true;
}

bool RDZFileEndCutLastLine(const char* path, const char* reason) {
  if (path == nullptr || !RDZFileDropReservedTail(path) || endsWithNewline(path)) return false;
  return RDZFileEndCutRecord(path, reason);
}
