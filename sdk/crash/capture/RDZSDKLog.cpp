// The crash-time internal log: a formatter on the stack writing each message to "sdk.log" in one call.
#include "sdk/crash/capture/RDZSDKLog.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "sdk/crash/capture/RDZContext.h"

namespace {

// The once-only guard of the open: 0 not yet, 1 opening, 2 done. A spin on a flag rather than a
// lock, since a signal handler may be the first caller.
std::atomic<int> openState{0};

void writeBytes(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Messages of one step of a long walk, gathered per thread and written together (static TLS of the
// executable: safe in a signal handler).
struct Gathered {
  bool active = false;
  int fd = -1;
  size_t used = 0;
  char bytes[2048];

  void flush() {
    if (used > 0 && fd >= 0) writeBytes(fd, bytes, used);
    used = 0;
  }
};
thread_local Gathered tGathered;

void emit(int fd, const char* bytes, size_t length) {
  Gathered& gathered = tGathered;
  if (!gathered.active || length > sizeof gathered.bytes) {
    gathered.flush();
    writeBytes(fd, bytes, length);
    return;
  }
  if (gathered.fd != fd || gathered.used + length > sizeof gathered.bytes) gathered.flush();
  gathered.fd = fd;
  memcpy(gathered.bytes + gathered.used, bytes, length);
  gathered.used += length;
}

// One message is formatted on the stack and written with as few calls as it fits in: a crash
// walks thousands of frames and logs a line for many of them, and a call per character made the
// log most of the time from a fault to the end of the process.
struct LineBuffer {
  explicit LineBuffer(int descriptor) : fd(descriptor) {}
  int fd;
  size_t used = 0;
  char bytes[512];

  void flush() {
    emit(fd, bytes, used);
    used = 0;
  }
  void append(const char* text, size_t length) {
    while (length > 0) {
      if (used == sizeof bytes) flush();
      size_t take = length < sizeof bytes - used ? length : sizeof bytes - used;
      memcpy(bytes + used, text, take);
      used += take;
      text += take;
      length -= take;
    }
  }
  void appendNumber(uint64_t value, unsigned base) {
    char buffer[21];
    char* digits = RDZFileFormatUnsigned(buffer, sizeof buffer, value, base);
    append(digits, strlen(digits));
  }
};

int openLog() {
  RDZWritableContext* writable = rdzContext.writable;
  int expected = 0;
  if (openState.compare_exchange_strong(expected, 1)) {
    if (writable->internalLogging.logFd == -1) {
      writable->internalLogging.logFd =
          open(rdzContext.readonly->logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    openState.store(2);
  } else {
    while (openState.load() == 1) {}
  }
  return writable->internalLogging.logFd;
}

}  // namespace

void RDZSDKLogReset() { openState.store(0); }

void RDZSDKLogGatherBegin() {
  tGathered.flush();
  tGathered.active = true;
}

void RDZSDKLogGatherEnd() {
  tGathered.flush();
  tGathered.active = false;
}

void RDZSDKLog(uint32_t level, const char* format, ...) {
  RDZReadOnlyContext* readonly = rdzContext.readonly;
  RDZWritableContext* writable = rdzContext.writable;
  if (readonly == nullptr || writable == nullptr || readonly->logPath == nullptr || format == nullptr) return;
  if (level < writable->internalLogging.logLevel) return;
  int fd = openLog();
  if (fd < 0) return;

  va_list args;
  va_start(args, format);
  LineBuffer line(fd);
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%' || c[1] == '\0') {
      line.append(c, 1);
      continue;
    }
    ++c;
    switch (*c) {
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        line.append(text, strlen(text));
        break;
      }
      case 'd': {
        int value = va_arg(args, int);
        if (value < 0) line.append("-", 1);
        line.appendNumber(
            value < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint64_t>(value), 10);
        break;
      }
      case 'u': line.appendNumber(va_arg(args, unsigned), 10); break;
      case 'x': line.appendNumber(va_arg(args, unsigned), 16); break;
      case 'p':
        line.append("0x", 2);
        line.appendNumber(reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16);
        break;
      default: {
        char pair[2] = {'%', *c};
        line.append(pair, 2);
        break;
      }
    }
  }
  line.flush();
  va_end(args);
}
