// Internal: the thread pool behind global queues and queue drains.
//
//   WorkerPool::shared().submit(DispatchQoS::utility, [] { ... });
//
// A job never waits for a free thread while the cap allows another one: a pool whose workers all
// block (on a semaphore, a sync, I/O) grows instead of stalling. Idle threads leave after a while.
// At the end of the process stop() joins every worker; work submitted after it is kept, never run.
#pragma once

#include <functional>

#include "platform/dispatch/DispatchTime.h"

class WorkerPool {
 public:
  static WorkerPool& shared();
  void submit(DispatchQoS qos, std::function<void()> job);
  size_t threadCount() const;
  // No job queued or running. waitUntilIdle waits for that at most seconds of real time, or until
  // interruptWait() is called: main-queue work arrived, which the waiter (the process's end,
  // draining the pool and the main queue together) must run before the pool can go idle.
  bool isIdle() const;
  bool waitUntilIdle(double seconds);
  void interruptWait();
  // Lets the workers finish what is queued, then joins them. Work submitted later is kept but
  // never runs, as in a process that has ended.
  void stop();

  struct Impl;

 private:
  WorkerPool();
  Impl* impl_;
};
