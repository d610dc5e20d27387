// The home's lock: flock on a file in the home, with the holder's process id written into it.
#include "platform/foundation/HomeLock.h"

#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"

namespace {

// The holder's note: its process id, padded with spaces, and a line end.
constexpr size_t kHolderNoteSize = 24;

Error posixError(int code, const std::string& what) {
  return Error::withDescription(kPOSIXErrorDomain, code, what + ": " + std::strerror(code));
}

// The process id the holder wrote into the file (0 when there is none yet).
long holderOf(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

std::string HomeLock::lockPath() { return PathUtil::appendingPathComponent(Sandbox::home(), ".lock"); }

HomeLock::~HomeLock() { release(); }

bool HomeLock::acquire(bool wait, const std::function<void(long holder)>& waiting, Error* error) {
  if (fd_ >= 0) return true;
  if (!Sandbox::ensureFolders(error)) return false;
  std::string path = lockPath();
  // Close-on-exec: a program this one starts does not keep the home locked after it ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    setError(error, posixError(errno, "Cannot open the home's lock " + path));
    return false;
  }
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
  if (rc != 0 && errno == EWOULDBLOCK) {
    long holder = holderOf(fd);
    if (!wait) {
      std::string who = holder > 0 ? "another run (process " + std::to_string(holder) + ")" : "another run";
      setError(error,
               Error::withDescription(kPOSIXErrorDomain, EWOULDBLOCK, who + " is using the home " + Sandbox::home()));
      ::close(fd);
      return false;
    }
    if (waiting) waiting(holder);
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
  }
  if (rc != 0) {
    int code = errno;
    ::close(fd);
    setError(error, posixError(code, "Cannot lock the home " + Sandbox::home()));
    return false;
  }
  // Whoever waits next can name this process. The note is padded to a fixed width, so that it
  // covers the note of any holder before without emptying the file first: a file cut to nothing
  // and written again is put on disk when it is closed (the file system's guard for files
  // replaced that way), which cost more than the rest of the lock.
  char note[kHolderNoteSize + 1];
  std::snprintf(note, sizeof note, "%-*ld\n", static_cast<int>(kHolderNoteSize - 1), static_cast<long>(::getpid()));
  if (::pwrite(fd, note, kHolderNoteSize, 0) < 0) {
    // The lock holds without the note; a waiter then names no process.
  }
  fd_ = fd;
  return true;
}

void HomeLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

size_t HomeLock::removeTemporaryFiles() {
  auto fm = FileManager::defaultManager();
  std::string folder = Sandbox::temporaryPath();
  size_t removed = 0;
  for (const auto& name : fm->contentsOfDirectoryAtPath(folder)) {
    if (fm->removeItemAtPath(PathUtil::appendingPathComponent(folder, name))) ++removed;
  }
  return removed;
}
