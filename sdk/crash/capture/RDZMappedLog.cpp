// Log lines copied into a shared mapping of reserved room in their file.
#include "sdk/crash/capture/RDZMappedLog.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "sdk/crash/capture/RDZSDKLog.h"

namespace {

// Room is reserved in steps of at least this much: the default log buffer (64,000 bytes) and the
// line that overflows it fit in the first two.
constexpr uint64_t kRoomStep = 64 * 1024;

uint64_t pageRounded(uint64_t bytes) {
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Makes the file `size` long with its blocks allocated (so that no page of the mapping meets a full
// disk when it is first written, which would be a fault of the process, not an error), and maps
// all of it.
bool reserve(RDZMappedLog* log, uint64_t size) {
  if (fallocate(log->fd, 0, static_cast<off_t>(log->length), static_cast<off_t>(size - log->length)) != 0) return false;
  // Its pages are mapped at once (their room is allocated): a fault for each page as lines first
  // reach it would cost more than the mapping saves.
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, log->fd, 0);
  if (mapped == MAP_FAILED) {
    if (ftruncate(log->fd, static_cast<off_t>(std::max(log->length, log->reserved))) != 0) {
      RDZSDKLogError("Unable to give back log room %s", strerror(errno));
    }
    return false;
  }
  if (log->base != nullptr) munmap(log->base, log->reserved);
  log->base = static_cast<char*>(mapped);
  log->reserved = size;
  return true;
}

}  // namespace

bool RDZMappedLogOpen(RDZMappedLog* log, const char* path) {
  *log = RDZMappedLog{};
  // A link planted at a record path must not send the lines elsewhere.
  int fd = path != nullptr ? open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644) : -1;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    RDZSDKLogError("Error: Unable to open file %s", strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  // Shared by whoever else writes it the same way; only a launch that would end it as cut asks
  // for it alone.
  flock(fd, LOCK_SH | LOCK_NB);
  log->fd = fd;
  log->length = static_cast<uint64_t>(info.st_size);
  return true;
}

char* RDZMappedLogExtend(RDZMappedLog* log, size_t length) {
  if (log->fd < 0) return nullptr;
  if (log->length + length > log->reserved &&
      !reserve(log, pageRounded(std::max({log->length + length, 2 * log->reserved, kRoomStep})))) {
    return nullptr;
  }
  char* at = log->base + log->length;
  log->length += length;
  return at;
}

bool RDZMappedLogAppend(RDZMappedLog* log, const char* bytes, size_t length) {
  char* at = RDZMappedLogExtend(log, length);
  if (at != nullptr) std::memcpy(at, bytes, length);
  return at != nullptr;
}

void RDZMappedLogEmpty(RDZMappedLog* log) {
  if (log->base != nullptr) std::memset(log->base, 0, log->length);
  log->length = 0;
}

void RDZMappedLogClose(RDZMappedLog* log) {
  if (log->fd < 0) return;
  if (log->base != nullptr) munmap(log->base, log->reserved);
  if (log->reserved > log->length && ftruncate(log->fd, static_cast<off_t>(log->length)) != 0) {
    RDZSDKLogError("Unable to give back log room %s", strerror(errno));
  }
  close(log->fd);
  *log = RDZMappedLog{};
}

bool RDZMappedLogIsOpen(const RDZMappedLog* log) { return log->fd >= 0; }
