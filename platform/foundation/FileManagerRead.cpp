// The file manager's whole-file reads: of any size, or of files no larger than a bound.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"

namespace {

std::optional<Data> failReading(Error* error, int errnum, const std::string& path) {
  setError(error, FileManager::errorForErrno(errnum, path, false));
  return std::nullopt;
}

std::optional<Data> failTooLarge(Error* error, const std::string& path, uint64_t maxLength) {
  Error e(kCocoaErrorDomain, kFileReadTooLargeError,
          Value::Dictionary{{kFilePathErrorKey, path},
                            {kLocalizedDescriptionKey, "\"" + PathUtil::lastPathComponent(path) +
                                                           "\": file too large (over " + std::to_string(maxLength) +
                                                           " bytes)"}});
  setError(error, e);
  return std::nullopt;
}

// The bytes read into out from out[filled] on, until the end of the file or until out is full;
// false (errno set) when a read failed.
bool readInto(int fd, Data& out, size_t& filled) {
  while (filled < out.size()) {
    ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    filled += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<Data> FileManager::readData(const std::string& path, Error* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failReading(error, errno, path);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failReading(error, EISDIR, path);
  }
  // A regular file is read up to the size it had when opened, without one more read to find its
  // end (the contents as of then); one that names no size (as those of /proc do) is read until its
  // end. The reads go through a buffer that stays in the caches into the result, whose room is
  // reserved at once: reading straight into the result meant making it as long as the file first,
  // which fills it with zeros (a 24 MP photo's whole file cleared before the reads wrote over it, a
  // tenth of a save session's CPU with its page faults).
  const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  const size_t size = sized ? static_cast<size_t>(st.st_size) : 0;
  Data out;
  out.reserve(size);
  uint8_t buffer[65536];
  while (!(sized && out.size() == size)) {
    ssize_t n = ::read(fd, buffer, sized ? std::min(sizeof buffer, size - out.size()) : sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return failReading(error, e, path);
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

std::optional<Data> FileManager::readData(const std::string& path, uint64_t maxLength, Error* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failReading(error, errno, path);
  auto data = readDataFromDescriptor(fd, path, maxLength, error);
  ::close(fd);
  return data;
}

std::optional<Data> FileManager::readDataFromDescriptor(int fd, const std::string& path, uint64_t maxLength,
                                                        Error* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failReading(error, errno, path);
  if (S_ISDIR(st.st_mode)) return failReading(error, EISDIR, path);
  // One larger than the bound by its size is refused unread. The size is only a first guess of
  // what the reads find (the file may grow or shrink meanwhile, and /proc's name none): the reads
  // go on to the end of the file, and at most one byte past the bound, which refuses it too.
  const uint64_t sizeSeen = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (sizeSeen > maxLength) return failTooLarge(error, path, maxLength);
  const uint64_t most = std::min<uint64_t>(maxLength, SIZE_MAX - 1) + 1;
  Data out(static_cast<size_t>(std::min<uint64_t>(sizeSeen + 1, most)));
  size_t filled = 0;
  for (;;) {
    if (!readInto(fd, out, filled)) return failReading(error, errno, path);
    if (filled < out.size() || out.size() == most) break;
    // Full below the bound: the file has grown since, or names no size.
    out.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(out.size() * 2, 65536), most)));
  }
  if (filled > maxLength) return failTooLarge(error, path, maxLength);
  out.resize(filled);
  return out;
}
