// Dispatch groups.
#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"

// Counts outstanding work under one mutex and releases waiters and notify blocks when the count
// returns to zero. Blocks given to notify() while work is outstanding stay in notifies_ until the
// last leave() submits them to their queues. An enter() must come before its matching leave().
void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> ready;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) throw Exception(kInternalInconsistencyException, "unbalanced call to DispatchGroup::leave()");
    if (--count_ > 0) return;
    ready.swap(notifies_);
    empty_.notify_all();
  }
  // Submitted after the lock is released, so a block that starts at once and calls back into this
  // group does not find mutex_ held by this thread.
  for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      notifies_.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

void DispatchGroup::wait() { wait(DispatchTime::distantFuture()); }

DispatchTimeoutResult DispatchGroup::wait(DispatchTime deadline) {
  std::unique_lock lock(mutex_);
  return ClockWait::waitUntil(lock, empty_, deadline, [&] { return count_ == 0; }) ? DispatchTimeoutResult::success
                                                                                   : DispatchTimeoutResult::timedOut;
}
