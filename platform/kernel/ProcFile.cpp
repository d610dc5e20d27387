// Small /proc readers over raw system calls.
#include "platform/kernel/ProcFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

long procReadFile(const char* path, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  // One byte stays reserved for the terminator, so a size of 1 reads nothing and gives an empty
  // string and 0.
  while (used + 1 < size) {
    ssize_t n = read(fd, buffer + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    // An error after some bytes ends the loop just as end of file does: the caller gets the part
    // read, not -1.
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  buffer[used] = '\0';
  close(fd);
  return static_cast<long>(used);
}

bool procFindNumber(const char* text, const char* key, uint64_t* value) {
  if (text == nullptr || key == nullptr || value == nullptr) return false;
  const char* at = strstr(text, key);
  if (at == nullptr) return false;
  at += strlen(key);
  while (*at == ' ' || *at == '\t') ++at;
  // No digit after the blanks, a minus sign included, gives false and leaves *value untouched.
  if (*at < '0' || *at > '9') return false;
  uint64_t result = 0;
  while (*at >= '0' && *at <= '9') result = result * 10 + static_cast<uint64_t>(*at++ - '0');
  *value = result;
  return true;
}
