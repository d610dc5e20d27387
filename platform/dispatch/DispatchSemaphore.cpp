// Counting semaphores.
#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/ClockWait.h"
#include "platform/foundation/Exception.h"

// Keeps a count of permits under a mutex: a signal adds one, and a wait blocks until the count is
// positive and then takes one.
DispatchSemaphore::DispatchSemaphore(long value) : value_(value) {
  if (value < 0) throw Exception(kInvalidArgumentException, "a semaphore starts at zero or more");
}

long DispatchSemaphore::signal() {
  std::lock_guard lock(mutex_);
  ++value_;
  if (waiters_ == 0) return 0;
  available_.notify_one();
  return 1;
}

void DispatchSemaphore::wait() { wait(DispatchTime::distantFuture()); }

DispatchTimeoutResult DispatchSemaphore::wait(DispatchTime deadline) {
  std::unique_lock lock(mutex_);
  ++waiters_;
  bool got = ClockWait::waitUntil(lock, available_, deadline, [&] { return value_ > 0; });
  --waiters_;
  // A wait that timed out takes no permit, so value_ never drops below zero.
  if (!got) return DispatchTimeoutResult::timedOut;
  --value_;
  return DispatchTimeoutResult::success;
}
