// Internal: the thread pool behind global queues and queue drains.
//
//   WorkerPool::shared().submit(DispatchQoS::utility, [] { ... });
//
// A job never waits for a free thread while the cap allows another one: a pool whose workers all
// block (on a semaphore, a sync, I/O) grows instead of stalling. Idle threads leave after a while.
#pragma once

#include <functional>

#include "platform/dispatch/DispatchTime.h"

class WorkerPool {
 public:
  static WorkerPool& shared();
  void submit(DispatchQoS qos, std::function<void()> job);
  size_t threadCount() const;

  struct Impl;

 private:
  WorkerPool();
  Impl* impl_;
};
