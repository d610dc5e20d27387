// An object installed for the whole process and read on every logged event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// A thread that has read the object since the last install reads it again from its own copy,
// without the lock or a change of the shared count; an install is seen by every read that follows it.
template <class T> class ZIDInstalledObject {
 public:
  explicit ZIDInstalledObject(std::shared_ptr<T> initial) : installed_(std::move(initial)) {}

  void install(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    installed_ = std::move(object);
    generation_.fetch_add(1, std::memory_order_release);
  }

  // The reference stays valid until this thread's next read after an install: keep a copy of the
  // pointer across anything that may read the object again.
  const std::shared_ptr<T>& current() {
    thread_local Kept kept;
    if (kept.owner != this || kept.generation != generation_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      kept.object = installed_;
      kept.generation = generation_.load(std::memory_order_relaxed);
      kept.owner = this;
    }
    return kept.object;
  }

 private:
  struct Kept {
    const ZIDInstalledObject* owner = nullptr;
    uint64_t generation = 0;
    std::shared_ptr<T> object;
  };
  std::mutex mutex_;
  std::shared_ptr<T> installed_;
  std::atomic<uint64_t> generation_{1};
};
