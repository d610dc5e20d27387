// The main run loop.
#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"

namespace {
// Static initialisation runs on the thread that starts the process.
const std::thread::id kMainThreadId = std::this_thread::get_id();
}  // namespace

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop;  // never destroyed: worker threads may wake it at exit
  return *loop;
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == kMainThreadId; }

void RunLoop::wakeUp() {
  std::lock_guard lock(mutex_);
  ++generation_;
  wake_.notify_all();
}

size_t RunLoop::runOnce() {
  // Blocks added by the blocks that run are taken too; the cap keeps a block that keeps
  // re-adding itself from spinning forever here.
  return DispatchQueue::main()->drainMain(10000);
}

void RunLoop::stop() {
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  ++generation_;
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

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
  using SteadyClock = std::chrono::steady_clock;
  const auto end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(timeoutSeconds));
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
    // The predicate may turn true on another thread without waking the loop: look again soon.
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, std::min(end, SteadyClock::now() + std::chrono::milliseconds(2)),
                     [&] { return generation_ != seen; });
  }
}

void RunLoop::runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const std::string& /*mode*/) {
  if (timer) timer->schedule();
}
