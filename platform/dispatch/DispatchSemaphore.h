// Counting semaphores.
//
//   DispatchSemaphore done(0);
//   queue->async([&] { ...; done.signal(); });
//   done.wait();                                                  // without a time limit
//   done.wait(DispatchTime::now() + 1) == DispatchTimeoutResult::timedOut
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchTime.h"

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0);
  static std::shared_ptr<DispatchSemaphore> create(long value = 0) {
    return std::make_shared<DispatchSemaphore>(value);
  }

  // Returns non-zero when a waiting thread was woken.
  long signal();
  void wait();
  DispatchTimeoutResult wait(DispatchTime deadline);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  long value_;
  long waiters_ = 0;
};
