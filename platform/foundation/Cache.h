// A thread-safe in-memory cache of objects by key (the platform's NSCache): it may drop entries at
// any time, and keeps at most countLimit of them (0: no limit), dropping the oldest first.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/Value.h"

class Cache {
 public:
  explicit Cache(size_t countLimit = 0) : countLimit_(countLimit) {}

  size_t countLimit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countLimit_;
  }
  void setCountLimit(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    countLimit_ = limit;
    trimLocked();
  }
  // Null when absent.
  Value objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, v] : entries_) {
      if (k == key) return v;
    }
    return Value();
  }
  void setObject(const Value& object, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    removeLocked(key);
    entries_.emplace_back(key, object);
    trimLocked();
  }
  void removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    removeLocked(key);
  }
  void removeAllObjects() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  void removeLocked(const std::string& key) {
    entries_.remove_if([&](const auto& entry) { return entry.first == key; });
  }
  void trimLocked() {
    while (countLimit_ > 0 && entries_.size() > countLimit_) entries_.pop_front();
  }

  mutable std::mutex mutex_;
  size_t countLimit_;
  std::list<std::pair<std::string, Value>> entries_;
};
