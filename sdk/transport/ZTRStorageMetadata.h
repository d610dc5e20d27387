// Byte counts of the event store: what it holds now and its limit.
#pragma once

#include <cstdint>
#include <memory>

class ZTRStorageMetadata {
 public:
  ZTRStorageMetadata(uint64_t currentCacheSize, uint64_t maxCacheSize)
      : currentCacheSize_(currentCacheSize), maxCacheSize_(maxCacheSize) {}
  static std::shared_ptr<ZTRStorageMetadata> metadataWithCurrentCacheSize(uint64_t current, uint64_t max) {
    return std::make_shared<ZTRStorageMetadata>(current, max);
  }
  uint64_t currentCacheSize() const { return currentCacheSize_; }
  uint64_t maxCacheSize() const { return maxCacheSize_; }

 private:
  uint64_t currentCacheSize_;
  uint64_t maxCacheSize_;
};
