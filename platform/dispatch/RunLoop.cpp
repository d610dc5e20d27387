// The main run loop.
#include "platform/dispatch/RunLoop.h"

#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Exception.h"

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop;  // never destroyed: worker threads may wake it at exit
  return *loop;
}

bool RunLoop::isMainThread() {
  // On Linux the thread that started the process has the process id as its thread id; this holds
  // even for code that runs during static initialisation.
  thread_local const bool isMain = syscall(SYS_gettid) == getpid();
  return isMain;
}

// The loop is woken once its lock is free: woken while the lock is still held, it would wake only to
// wait for the lock and be woken again when it is let go (the loop is never destroyed, so it may be
// woken after the lock is let go).
void RunLoop::wakeUp() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  wake_.notify_all();
  // The process's end waits for the pool and runs main-queue work between its waits.
  WorkerPool::shared().interruptWait();
}

size_t RunLoop::runOnce() {
  if (!isMainThread()) {
    throw Exception(kInternalInconsistencyException, "the main run loop runs only on the main thread");
  }
  // Blocks added by the blocks that run are taken too; the cap keeps a block that keeps
  // re-adding itself from spinning forever here.
  return DispatchQueue::main()->drainMain(10000);
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    ++generation_;
  }
  wake_.notify_all();
}

void RunLoop::run() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
  }
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(mutex_);
      seen = generation_;
    }
    runOnce();
    std::unique_lock lock(mutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    wake_.wait(lock, [&] { return generation_ != seen || stopRequested_; });
  }
}

namespace {
// A wait of runUntil ends when main-queue work arrives, screen work ends (ActivityTracker), the
// worker pool goes idle, or stop() is called. A predicate that other threads turn true without
// any of these (a test's own thread) is looked at again after a short gap, each gap twice the
// last while nothing wakes the loop, up to the longest.
constexpr auto kFirstPredicateLook = std::chrono::milliseconds(2);
constexpr auto kLongestPredicateGap = std::chrono::milliseconds(32);
}  // namespace

void RunLoop::workMayHaveEnded() {
  if (untilWaiters_.load() == 0) return;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  wake_.notify_all();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
  using SteadyClock = std::chrono::steady_clock;
  const auto end = SteadyClock::now() +
                   std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeoutSeconds));
  // Counted for as long as the loop may wait: workMayHaveEnded() wakes it only then.
  ++untilWaiters_;
  struct Uncount {
    std::atomic<int>& waiters;
    ~Uncount() { --waiters; }
  } uncount{untilWaiters_};
  SteadyClock::duration gap = kFirstPredicateLook;
  for (;;) {
    if (predicate()) return true;
    uint64_t seen;
    {
      std::lock_guard lock(mutex_);
      seen = generation_;
    }
    runOnce();
    if (predicate()) return true;
    if (SteadyClock::now() >= end) return predicate();
    std::unique_lock lock(mutex_);
    bool woken = wake_.wait_until(lock, std::min(end, SteadyClock::now() + gap), [&] { return generation_ != seen; });
    gap = woken ? SteadyClock::duration(kFirstPredicateLook)
                : std::min<SteadyClock::duration>(gap * 2, kLongestPredicateGap);
  }
}

void RunLoop::runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const std::string& /*mode*/) {
  if (timer) timer->schedule();
}
