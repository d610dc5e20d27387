// The file manager's syncs: files' contents and their entries in their folders put on disk.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/SideBySide.h"

namespace {
bool failWriting(Error* error, int errnum, const std::string& path) {
  setError(error, FileManager::errorForErrno(errnum, path, true));
  return false;
}
}  // namespace

namespace {
// Puts a file's contents on disk; 0, or the errno of the open or the sync that failed.
int syncContents(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int e = fd < 0 ? errno : (::fdatasync(fd) == 0 ? 0 : errno);
  if (fd >= 0) ::close(fd);
  return e;
}

// Puts the contents of each open file on disk (as fdatasync does), several of them in flight
// together: the calling thread and up to seven helpers of the worker pool each take the next file,
// one helper for every eight files past the first eight. The file system commits syncs that wait
// together in one journal commit, and the device merges their flushes, where one after the other
// would cost one each. A few files are synced by the calling thread alone: a helper's hand-offs
// cost more processor time than they save in waiting (a start-up's eight small files took some
// 2 ms more CPU with seven helpers, for some 2 ms less wall time). Without the pool (a program that
// has none, or the process's end, where the syncs owed at exit run) the calling thread syncs them
// all. errors[i] becomes 0 or the errno of fds[i]'s sync. (The kernel's asynchronous syncs would
// need no threads, but tearing their context down, at its destruction or at the process's exit,
// waits for a read-copy-update grace period: 60-80 ms on a busy machine, for any number of files.)
void dataSyncSideBySide(const std::vector<int>& fds, std::vector<int>& errors) {
  errors.assign(fds.size(), 0);
  constexpr size_t kHelpers = 7, kFilesPerHelper = 8;
  size_t helperCount = fds.empty() ? 0 : std::min(kHelpers, (fds.size() - 1) / kFilesPerHelper);
  // Each file's outcome is written by the one thread that took it; forEach's end publishes them.
  SideBySide::forEach(fds.size(), helperCount, [&](size_t i) { errors[i] = ::fdatasync(fds[i]) == 0 ? 0 : errno; });
}
}  // namespace

bool FileManager::synchronizeFiles(const std::vector<std::string>& paths, Error* error) {
  // A few dozen files at a time, so that a long list never holds more descriptors than that.
  constexpr size_t kBatch = 64;
  for (size_t from = 0; from < paths.size(); from += kBatch) {
    size_t count = std::min(kBatch, paths.size() - from);
    std::vector<int> fds;
    fds.reserve(count);
    auto closeAll = [&] {
      for (int fd : fds) ::close(fd);
    };
    for (size_t i = 0; i < count; ++i) {
      int fd = ::open(paths[from + i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        closeAll();
        return failWriting(error, e, paths[from + i]);
      }
      fds.push_back(fd);
    }
    std::vector<std::string> batch(paths.begin() + static_cast<ptrdiff_t>(from),
                                   paths.begin() + static_cast<ptrdiff_t>(from + count));
    bool ok = synchronizeOpenFileContents(fds, batch, error);
    closeAll();
    if (!ok) return false;
  }
  return synchronizeFolders(paths, error);
}

bool FileManager::synchronizeOpenFileContents(const std::vector<int>& fds, const std::vector<std::string>& paths,
                                              Error* error) {
  // Writeback of every file is started first; it is only a head start, the syncs below are what
  // make the data durable. A lone file's sync starts its own writeback at once.
  if (fds.size() > 1)
    for (int fd : fds) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  // The syncs are in flight together, so that their journal commits and the device's flushes
  // merge.
  std::vector<int> errors;
  dataSyncSideBySide(fds, errors);
  for (size_t i = 0; i < fds.size(); ++i)
    if (errors[i] != 0) return failWriting(error, errors[i], i < paths.size() ? paths[i] : std::string());
  return true;
}

bool FileManager::synchronizeFileContents(const std::string& path, Error* error) {
  int e = syncContents(path);
  return e == 0 || failWriting(error, e, path);
}

bool FileManager::synchronizeFolders(const std::vector<std::string>& paths, Error* error) {
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    std::string folder = PathUtil::deletingLastPathComponent(path);
    if (folder.empty()) folder.push_back('.');  // (assigning a literal trips a false -Wrestrict of GCC 12)
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const auto& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failWriting(error, errno, folder);
    // A file system that cannot sync folders (EINVAL) keeps its entries by other means.
    int e = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    if (e != 0) return failWriting(error, e, folder);
  }
  return true;
}
