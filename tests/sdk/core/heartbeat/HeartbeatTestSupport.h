// Shared helpers of the heartbeat tests: a byte store in memory that can refuse writes.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "sdk/core/heartbeat/Storage.h"

// Locks around each access because a storage runs its steps on its own queue while the test's
// thread flips the switch or looks at the bytes.
class MemoryStorage : public Storage {
 public:
  std::optional<Data> read(StorageError* error = nullptr) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bytes_ && error) *error = StorageError::readError;
    return bytes_;
  }
  bool write(const std::optional<Data>& data, StorageError* error = nullptr) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failWrites_) {
      if (error) *error = StorageError::writeError;
      return false;
    }
    // Writing no data leaves an empty value, so a later read succeeds with zero bytes instead of
    // reporting readError.
    bytes_ = data ? *data : Data();
    return true;
  }

  std::optional<Data> bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  std::string text() {
    // Takes the lock only through bytes(); holding it here as well would deadlock, as std::mutex
    // is not recursive.
    auto data = bytes();
    return data ? std::string(data->begin(), data->end()) : std::string();
  }
  void setBytes(std::optional<Data> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ = std::move(bytes);
  }
  void setFailWrites(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWrites_ = fail;
  }

 private:
  std::mutex mutex_;
  std::optional<Data> bytes_;
  bool failWrites_ = false;
};
