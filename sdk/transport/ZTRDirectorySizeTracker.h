// A cached total of the regular files under one directory, kept current by additions and removals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class ZTRDirectorySizeTracker {
 public:
  explicit ZTRDirectorySizeTracker(std::string directoryPath) : directoryPath_(std::move(directoryPath)) {}

  const std::string& directoryPath() const { return directoryPath_; }
  const std::optional<uint64_t>& cachedSizeBytes() const { return cachedSizeBytes_; }

  // The cached size, computed from disk when none is cached.
  uint64_t directoryContentSize();
  void fileWasAddedAtPath(const std::string& path, uint64_t size);
  // A removal larger than the total leaves 0 rather than wrapping around.
  void fileWasRemovedAtPath(const std::string& path, uint64_t size);
  void resetCachedSize() { cachedSizeBytes_.reset(); }
  // Takes a size measured by a walk of the directory as the cached one.
  void setMeasuredSize(uint64_t size) { cachedSizeBytes_ = size; }
  uint64_t calculateDirectoryContentSize() const;
  static uint64_t fileSizeAtURL(const std::string& path);

 private:
  bool contains(const std::string& path) const;
  std::string directoryPath_;
  std::optional<uint64_t> cachedSizeBytes_;
};
