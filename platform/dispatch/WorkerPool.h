// Internal: the thread pool behind global queues and queue drains.
//
//   WorkerPool::shared().submit(DispatchQoS::utility, [] { ... });
//
// A job that finds every worker busy waits for one to be free while the jobs before it move on;
// when none begins for a short while and a busy worker is blocked in the kernel (a semaphore, a
// sync, I/O) or has run its job for a long stretch of its own CPU time, the pool adds a worker, up
// to its cap, so a pool whose workers all block grows instead of stalling. Workers that are only
// waiting for a core on a busy machine get no company. The looks run on the timer thread
// (TimerScheduler.h), so that waiting work makes no thread of its own. Start::now adds a worker at once instead (the
// helpers of a parallel loop, which want their own threads). Idle threads leave after a while. At the end of the
// process stop() lets the queued work run and then parks every worker for good (ThreadPark.h); work submitted after it
// is kept, never run.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/dispatch/DispatchTime.h"

class WorkerPool {
 public:
  static WorkerPool& shared();
  enum class Start { whenStalled, now };
  void submit(DispatchQoS qos, std::function<void()> job, Start start = Start::whenStalled);
  // For a job about to end on a worker: when other jobs wait for a worker, queues job behind them
  // and answers true, waking nobody (the calling worker, back in the pool, takes the first job
  // waiting); otherwise answers false and the caller goes on with the work itself.
  bool submitIfOthersWait(DispatchQoS qos, std::function<void()> job);
  // Held by this layer's waits (semaphores, groups, syncs) while the calling thread blocks: on a
  // worker of the pool, work that waits for a worker (now, or queued while the wait lasts) gets the
  // pool's looks soon, since it may be the work that the wait waits for.
  class Waiting {
   public:
    Waiting();
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    bool onWorker_;
  };
  // The worker threads there are (a stopped pool's are parked: they never run again).
  size_t threadCount() const;
  // No job queued or running. waitUntilIdle waits for that at most seconds of real time (kForever:
  // for as long as it takes), or until interruptWait() is called: main-queue work arrived, which
  // the waiter (the process's end, draining the pool and the main queue together) must run before
  // the pool can go idle. A waiter that reads interruptCount() before it looks at the main queue
  // and passes it here misses no interruption that comes in between.
  static constexpr double kForever = -1;
  bool isIdle() const;
  bool waitUntilIdle(double seconds);
  bool waitUntilIdle(double seconds, uint64_t seenInterrupts);
  uint64_t interruptCount() const;
  void interruptWait();
  // Lets the workers finish what is queued (and what that queues), then parks them: they never run
  // again and end with the process. Work submitted later is kept but never runs, as in a process
  // that has ended.
  void stop();
  // stop() has been called: what is queued from now on never runs.
  bool isStopped() const;

  struct Impl;

 private:
  WorkerPool();
  Impl* impl_;
};
