// Draining and stopping the process's queues and threads at its end.
#include "platform/dispatch/DispatchShutdown.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/dispatch/DispatchLastAtExit.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/dispatch/WorkerPool.h"

namespace {

std::atomic<bool> processEndBegun{false};

std::mutex& handlersLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<std::function<void()>>& handlers() {
  static auto* registered = new std::vector<std::function<void()>>;
  return *registered;
}

std::vector<std::function<void()>>& drainedHandlers() {
  static auto* registered = new std::vector<std::function<void()>>;
  return *registered;
}

// Runs the main queue (on the main thread) until neither it nor the worker pool has anything queued
// or running; false when the end (kForever: none) came first.
bool runUntilIdle(WorkerPool& pool, double seconds) {
  using SteadyClock = std::chrono::steady_clock;
  const bool onMain = RunLoop::isMainThread();
  auto mainQueue = DispatchQueue::main();
  const auto end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(std::max(seconds, 0.0)));
  for (;;) {
    // Read before the main queue is looked at: main-queue work that comes later ends the wait.
    const uint64_t seen = pool.interruptCount();
    size_t ran = onMain ? RunLoop::main().runOnce() : 0;
    // Only running blocks and the timer thread add work: a pool found idle while the main queue
    // has nothing ready is idle.
    if (ran == 0 && pool.isIdle() && !(onMain && mainQueue->hasPendingMainWork())) return true;
    double left = WorkerPool::kForever;
    if (seconds != WorkerPool::kForever) {
      left = std::chrono::duration<double>(end - SteadyClock::now()).count();
      if (left <= 0) return false;
    }
    pool.waitUntilIdle(left, seen);
  }
}

}  // namespace

bool DispatchRunUntilIdle(double seconds) { return runUntilIdle(WorkerPool::shared(), seconds); }

void DispatchAddProcessEndHandler(std::function<void()> handler) {
  std::lock_guard lock(handlersLock());
  handlers().push_back(std::move(handler));
}

bool DispatchHasProcessEndBegun() { return processEndBegun.load(std::memory_order_relaxed); }

void DispatchAddProcessDrainedHandler(std::function<void()> handler) {
  std::lock_guard lock(handlersLock());
  drainedHandlers().push_back(std::move(handler));
}

void DispatchAfterOrLastAtExit(const std::shared_ptr<DispatchQueue>& queue, double seconds,
                               std::function<void()> work) {
  TimerScheduler::shared().schedule(
      (DispatchTime::now() + seconds).uptime, queue,
      [work = std::move(work)]() mutable -> std::function<void()> { return std::move(work); },
      TimerScheduler::AtExit::runLast);
}

void DispatchDrainAllAndStop(const std::function<void()>& whenIdle) {
  processEndBegun.store(true, std::memory_order_relaxed);
  std::vector<std::function<void()>> ending;
  {
    std::lock_guard lock(handlersLock());
    ending = handlers();
  }
  for (const auto& handler : ending) handler();
  TimerScheduler::shared().stop();
  auto& pool = WorkerPool::shared();
  auto drain = [&] {
    // With the timer thread gone only running blocks add work: a pool found idle while the main
    // queue has nothing ready stays idle. Deferred writes held until now go out once, with every
    // change the queued work made.
    do runUntilIdle(pool, WorkerPool::kForever);
    while (TimerScheduler::shared().fireHeldUntilLast() != 0);
  };
  auto reportDrained = [] {
    std::vector<std::function<void()>> drained;
    {
      std::lock_guard lock(handlersLock());
      drained = drainedHandlers();
    }
    for (const auto& handler : drained) handler();
    return !drained.empty();
  };
  // What the handlers report once the queued work has run joins the deferred writes still held:
  // reported after them, it made writes of its own. They run again at the very end for what the
  // deferred writes and whenIdle's work held back in turn.
  runUntilIdle(pool, WorkerPool::kForever);
  reportDrained();
  drain();
  if (whenIdle) {
    whenIdle();
    drain();
  }
  if (reportDrained()) drain();
  pool.stop();
}
