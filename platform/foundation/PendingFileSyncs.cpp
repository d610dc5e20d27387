// The files whose sync waits for the end of the process.
#include "platform/foundation/PendingFileSyncs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

#include "platform/foundation/FileManager.h"

namespace {

struct Pending {
  std::mutex mutex;
  // Each waiting path and the kept descriptor of its last write, or -1.
  std::map<std::string, int> paths;
  // The files that writes of this process made, which owe the disk nothing.
  std::set<std::string> made;
  size_t kept = 0;
  bool registered = false;
  bool ending = false;
};

// Descriptors kept at most; past them files are opened again by their paths at the end.
constexpr size_t kMaxKept = 64;

// Never destroyed: the exit handler and writes from static destructors may still reach it.
Pending& pending() {
  static Pending* shared = new Pending;
  return *shared;
}

void syncAtExit() {
  {
    std::lock_guard lock(pending().mutex);
    pending().ending = true;
  }
  PendingFileSyncs::synchronizeAll();
}

}  // namespace

PendingFileSyncs::Owed PendingFileSyncs::add(const std::string& path, bool creates) {
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  if (p.ending) return Owed::Now;
  if (creates) {
    p.made.insert(path);
    return Owed::Nothing;
  }
  if (p.made.count(path)) return Owed::Nothing;
  if (!p.registered) {
    if (std::atexit(syncAtExit) != 0) return Owed::Now;
    p.registered = true;
  }
  p.paths.emplace(path, -1);
  return Owed::AtExit;
}

void PendingFileSyncs::keepDescriptor(const std::string& path, int fd) {
  Pending& p = pending();
  int superseded = fd;
  {
    std::lock_guard lock(p.mutex);
    auto it = p.paths.find(path);
    if (it != p.paths.end() && (it->second >= 0 || p.kept < kMaxKept)) {
      if (it->second < 0) ++p.kept;
      superseded = it->second;
      it->second = fd;
    }
  }
  if (superseded >= 0) ::close(superseded);
}

size_t PendingFileSyncs::synchronizeAll() {
  std::vector<std::string> paths, openPaths;
  std::vector<int> fds;
  {
    std::lock_guard lock(pending().mutex);
    for (const auto& [path, fd] : pending().paths) {
      struct stat st {};
      // A file removed or replaced since its write has nothing of that write left to keep; what is
      // at its path now is looked up as for a file without a descriptor.
      if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        fds.push_back(fd);
        openPaths.push_back(path);
        continue;
      }
      if (fd >= 0) ::close(fd);
      // A file removed since its write has nothing left to keep.
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths.push_back(path);
    }
    pending().paths.clear();
    pending().made.clear();
    pending().kept = 0;
  }
  // A kept descriptor cannot go away: its file's sync fails only for the device.
  if (!fds.empty()) {
    FileManager::synchronizeOpenFileContents(fds, openPaths);
    for (int fd : fds) ::close(fd);
    FileManager::synchronizeFolders(openPaths);
  }
  if (paths.empty()) return fds.size();
  // A file that went between the check and the sync fails alone: the others are synced one by one.
  if (!FileManager::synchronizeFiles(paths)) {
    for (const auto& path : paths) {
      if (FileManager::synchronizeFileContents(path)) FileManager::synchronizeFolders({path});
    }
  }
  return fds.size() + paths.size();
}

size_t PendingFileSyncs::pendingCount() {
  std::lock_guard lock(pending().mutex);
  return pending().paths.size();
}
