// Dispatch groups: count outstanding work, wait for it or get notified on a queue.
//
//   auto group = std::make_shared<DispatchGroup>();
//   queue->async(group, [] { ... });      // or group->enter(); ... group->leave();
//   group->notify(DispatchQueue::main(), [] { ... });
//   if (group->wait(DispatchTime::now() + 2) == DispatchTimeoutResult::timedOut) { ... }
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchTime.h"

class DispatchQueue;

class DispatchGroup {
 public:
  DispatchGroup() = default;
  static std::shared_ptr<DispatchGroup> create() { return std::make_shared<DispatchGroup>(); }

  void enter();
  // Throws Exception on a leave without a matching enter (the platform crashes there).
  void leave();
  // Submits block to queue once the group is empty (at once when it is empty now).
  void notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
  void wait();
  DispatchTimeoutResult wait(DispatchTime deadline);

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  long count_ = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifies_;
};
