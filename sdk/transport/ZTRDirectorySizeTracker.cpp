// The directory size tracker of the event store.
#include "sdk/transport/ZTRDirectorySizeTracker.h"

#include "platform/foundation/FileManager.h"

// Keeps a running byte total for one directory, so that a size check need not walk the disk each
// time. The first request adds up the regular files and caches the sum; reported additions and
// removals then adjust it, and after resetCachedSize the next request walks again.
uint64_t ZTRDirectorySizeTracker::directoryContentSize() {
  if (!cachedSizeBytes_) cachedSizeBytes_ = calculateDirectoryContentSize();
  return *cachedSizeBytes_;
}

bool ZTRDirectorySizeTracker::contains(const std::string& path) const {
  return path.compare(0, directoryPath_.size(), directoryPath_) == 0;
}

void ZTRDirectorySizeTracker::fileWasAddedAtPath(const std::string& path, uint64_t size) {
  if (!contains(path)) return;
  cachedSizeBytes_ = directoryContentSize() + size;
}

void ZTRDirectorySizeTracker::fileWasRemovedAtPath(const std::string& path, uint64_t size) {
  if (!contains(path)) return;
  uint64_t current = directoryContentSize();
  // The sizes are unsigned, so a plain subtraction could wrap: 100 cached less 150 removed gives 0
  // here.
  cachedSizeBytes_ = current >= size ? current - size : 0;
}

uint64_t ZTRDirectorySizeTracker::calculateDirectoryContentSize() const {
  uint64_t total = 0;
  FileManager::defaultManager()->enumerateDirectory(
      directoryPath_, DirectoryEnumerationSkipsHiddenFiles,
      [&](const DirectoryEntry& entry) {
        if (entry.isRegularFile) total += entry.size;
        return true;
      },
      [](const std::string&, const Error&) { return true; });
  return total;
}

uint64_t ZTRDirectorySizeTracker::fileSizeAtURL(const std::string& path) {
  Value size = FileManager::defaultManager()->resourceValue(path, kURLFileSizeKey);
  return size.isNull() ? 0 : size.unsignedValue();
}
