// The files whose sync waits for the end of the process.
#include "platform/foundation/PendingFileSyncs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/foundation/FileManager.h"

namespace {

struct Pending {
  std::mutex mutex;
  std::set<std::string> paths;
  bool registered = false;
  bool ending = false;
};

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

bool PendingFileSyncs::add(const std::string& path) {
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  if (p.ending) return false;
  if (!p.registered) {
    if (std::atexit(syncAtExit) != 0) return false;
    p.registered = true;
  }
  p.paths.insert(path);
  return true;
}

size_t PendingFileSyncs::synchronizeAll() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(pending().mutex);
    for (const auto& path : pending().paths) {
      // A file removed since its write has nothing left to keep.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths.push_back(path);
    }
    pending().paths.clear();
  }
  if (paths.empty()) return 0;
  // A file that went between the check and the sync fails alone: the others are synced one by one.
  if (!FileManager::synchronizeFiles(paths)) {
    for (const auto& path : paths) {
      if (FileManager::synchronizeFileContents(path)) FileManager::synchronizeFolders({path});
    }
  }
  return paths.size();
}

size_t PendingFileSyncs::pendingCount() {
  std::lock_guard lock(pending().mutex);
  return pending().paths.size();
}
