// Work begun ahead on a worker, run by whoever comes first.
#include "platform/dispatch/WorkAhead.h"

#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/ThreadPark.h"
#include "platform/kernel/ThreadCrashSupport.h"

namespace {

// A helper thread that takes work begun ahead without being woken while such work keeps coming.
// Waking a sleeping worker sends an interrupt to an idle processor, which costs the thread that
// hands the work over about 20 µs on a virtual machine: a photo's save hands work over twice,
// between steps of about a millisecond. While work came within the last few milliseconds the
// helper looks for more every 100 µs instead (about a tenth of one processor), and otherwise
// sleeps until work is handed to it. Work it cannot take at once (it is busy) goes to the pool.
class Helper {
 public:
  static Helper& shared() {
    // Never destroyed: stopped at the process's end (DispatchDrainAllAndStop) like the pool.
    static Helper* helper = new Helper;
    return *helper;
  }

  // True when the helper has taken the work.
  bool offer(const std::shared_ptr<WorkAhead>& work) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || busy_ || next_) return false;
      if (!started_) {
        try {
          std::thread([this] { loop(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
          stopped_ = true;  // the pool takes all such work then
          return false;
        }
      }
      next_ = work;
      wake = sleeping_;
    }
    if (wake) wakeUp_.notify_one();
    return true;
  }

  // At the process's end: the helper parks (ThreadPark.h) once its work has run, and later work
  // goes to the pool.
  void stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    wakeUp_.notify_one();
    parkedOrGone_.wait(lock, [this] { return !started_ || parked_; });
  }

 private:
  static constexpr auto kLookEvery = std::chrono::microseconds(100);
  static constexpr auto kLookFor = std::chrono::milliseconds(3);

  void loop() {
    ThreadCrashSupportPrepareCurrentThread();
    ::prctl(PR_SET_TIMERSLACK, 10000UL);  // 10 µs, not the default 50, past each look's time
    auto lastWork = std::chrono::steady_clock::now();
    for (;;) {
      std::shared_ptr<WorkAhead> work;
      {
        std::unique_lock lock(mutex_);
        if (!next_ && !stopped_ && std::chrono::steady_clock::now() - lastWork >= kLookFor) {
          sleeping_ = true;
          wakeUp_.wait(lock, [this] { return next_ || stopped_; });
          sleeping_ = false;
        }
        if (stopped_ && !next_) {
          parked_ = true;
          parkedOrGone_.notify_all();
          ThreadParkForever(lock);
        }
        if (next_) {
          work = std::move(next_);
          busy_ = true;
        }
      }
      if (!work) {
        std::this_thread::sleep_for(kLookEvery);
        continue;
      }
      work->runAhead();
      work.reset();
      lastWork = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::condition_variable parkedOrGone_;
  bool started_ = false;
  bool parked_ = false;
  std::shared_ptr<WorkAhead> next_;
  bool busy_ = false;
  bool sleeping_ = false;
  bool stopped_ = false;
};

// Registered as the program starts, so that the end stops the helper whenever it was first asked for
// (also when that was during the end's drain).
const bool kStoppedAtTheEnd = (DispatchAddProcessEndHandler([] { Helper::shared().stop(); }), true);

}  // namespace

std::shared_ptr<WorkAhead> WorkAhead::start(std::function<void()> work, DispatchQoS qos) {
  auto ahead = std::make_shared<WorkAhead>(std::move(work));
  if (!Helper::shared().offer(ahead)) DispatchQueue::global(qos)->async([ahead] { ahead->runAhead(); });
  return ahead;
}

void WorkAhead::runAhead() {
  if (beginOrWait(false)) run();
}

bool WorkAhead::beginOrWait(bool wait) {
  std::unique_lock lock(mutex_);
  if (stage_ == Stage::waiting) {
    stage_ = Stage::running;
    return true;
  }
  if (wait) finished_.wait(lock, [this] { return stage_ == Stage::over; });
  return false;
}

void WorkAhead::run() {
  try {
    work_();
  } catch (...) { thrown_ = std::current_exception(); }
  std::function<void()> spent;
  std::lock_guard lock(mutex_);
  spent.swap(work_);  // what it holds goes with the caller's (after the lock is let go)
  stage_ = Stage::over;
  done_.store(true, std::memory_order_release);
  finished_.notify_all();
}

void WorkAhead::runOrWait() {
  if (!done() && beginOrWait(true)) run();
  if (thrown_) std::rethrow_exception(thrown_);
}

void WorkAhead::dropOrWait() {
  if (done() || !beginOrWait(true)) return;
  std::function<void()> spent;
  std::lock_guard lock(mutex_);
  spent.swap(work_);
  stage_ = Stage::over;
  finished_.notify_all();
}
