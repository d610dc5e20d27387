// The crash-time internal log: a formatter on the stack writing each run of text straight to "sdk.log".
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

void writeNumber(int fd, uint64_t value, unsigned base) {
  char buffer[21];
  char* digits = RDZFileFormatUnsigned(buffer, sizeof buffer, value, base);
  writeBytes(fd, digits, strlen(digits));
}

int openLog() {
  RDZWritableContext* writable = rdzContext.writable;
  int expected = 0;
  if (openState.compare_exchange_strong(expected, 1)) {
    if (writable->internalLogging.logFd == -1) {
      writable->internalLogging.logFd = open(rdzContext.readonly->logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    openState.store(2);
  } else {
    while (openState.load() == 1) {
    }
  }
  return writable->internalLogging.logFd;
}

}  // namespace

void RDZSDKLogReset() { openState.store(0); }

void RDZSDKLog(uint32_t level, const char* format, ...) {
  RDZReadOnlyContext* readonly = rdzContext.readonly;
  RDZWritableContext* writable = rdzContext.writable;
  if (readonly == nullptr || writable == nullptr || readonly->logPath == nullptr || format == nullptr) return;
  if (level < writable->internalLogging.logLevel) return;
  int fd = openLog();
  if (fd < 0) return;

  va_list args;
  va_start(args, format);
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%' || c[1] == '\0') {
      writeBytes(fd, c, 1);
      continue;
    }
    ++c;
    switch (*c) {
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        writeBytes(fd, text, strlen(text));
        break;
      }
      case 'd': {
        int value = va_arg(args, int);
        if (value < 0) writeBytes(fd, "-", 1);
        writeNumber(fd, value < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint64_t>(value), 10);
        break;
      }
      case 'u':
        writeNumber(fd, va_arg(args, unsigned), 10);
        break;
      case 'x':
        writeNumber(fd, va_arg(args, unsigned), 16);
        break;
      case 'p':
        writeBytes(fd, "0x", 2);
        writeNumber(fd, reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16);
        break;
      default: {
        char pair[2] = {'%', *c};
        writeBytes(fd, pair, 2);
        break;
      }
    }
  }
  va_end(args);
}
