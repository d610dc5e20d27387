// Deadline bookkeeping and the real-time timer thread.
#include "platform/dispatch/TimerScheduler.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ProcessActivity.h"
#include "platform/foundation/Clock.h"
#include "platform/kernel/ThreadCrashSupport.h"

namespace {
struct Entry {
  std::shared_ptr<DispatchQueue> queue;
  TimerScheduler::Producer producer;
  TimerScheduler::AtExit atExit = TimerScheduler::AtExit::drop;
};
// A fired background block is waited for until it ends, or until every other thread of the process
// is found asleep this many times in a row while it has not: then nothing moves on without the
// advancing thread (the block waits for it, for the main queue it holds, or for the clock it
// drives), so advance() goes on. A thread that a loaded machine keeps off the cores is runnable,
// not asleep, and is waited for however long it takes.
constexpr int kAsleepLooks = 3;
// The first look comes this soon, each later one twice as late, up to the longest gap; the gaps
// only space the looks, since the block's end wakes the advancing thread at once.
constexpr auto kFirstLook = std::chrono::microseconds(500);
constexpr auto kLongestGap = std::chrono::milliseconds(20);
}  // namespace

struct TimerScheduler::Impl {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::multimap<double, Entry> entries;  // equal deadlines keep their scheduling order
  std::vector<Entry> heldUntilLast;      // after stop(): work that runs once the queues are idle
  bool manual = false;
  bool threadStarted = false;
  bool stopped = false;
  // The timer thread, once stopped, fires nothing more: stop() waits for it to say so. It serves
  // the pool's looks until the pool no longer asks for them, and then waits for good (a thread
  // that ends would free its stacks while others still run; see ThreadPark.h).
  bool threadParked = false;
  std::condition_variable parked;
  // The pool's look, and when it is due (none: the pool has not asked for one).
  Look look = nullptr;
  std::optional<LookTime> lookAt;

  std::mutex flightMutex;
  std::condition_variable flightDone;

  // Deadlines made after stop() are never fired, but the pool's looks still need the thread.
  void startThreadLocked(bool forLook = false) {
    if (threadStarted || (stopped && !forLook)) return;
    threadStarted = true;
    std::thread([this] { run(); }).detach();
  }

  // Runs the pool's look when it is due, with the lock let go; answers whether it did.
  bool lookIfDue(std::unique_lock<std::mutex>& lock) {
    if (!lookAt || *lookAt > std::chrono::steady_clock::now()) return false;
    // A lookAt() that comes while the look runs is kept.
    lookAt.reset();
    lock.unlock();
    auto next = look();
    lock.lock();
    if (next && (!lookAt || *next < *lookAt)) lookAt = next;
    return true;
  }

  void run() {
    ThreadCrashSupportPrepareCurrentThread();
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopped && !threadParked) {
        threadParked = true;
        parked.notify_all();
      }
      if (lookIfDue(lock)) continue;
      if (stopped || manual || entries.empty()) {
        if (lookAt) changed.wait_until(lock, *lookAt);
        else changed.wait(lock);
        continue;
      }
      auto first = entries.begin();
      double remaining = first->first - Clock::uptime();
      if (remaining > 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(std::min(remaining, 1.0)));
        changed.wait_until(lock, lookAt ? std::min(until, *lookAt) : until);
        continue;
      }
      Entry entry = std::move(first->second);
      entries.erase(first);
      lock.unlock();
      fire(entry, false);
      entry = Entry{};
      lock.lock();
    }
  }

  void fire(Entry& entry, bool track) {
    std::function<void()> work = entry.producer();
    if (!work) return;
    bool wait = track && !entry.queue->isMain() && !entry.queue->isCurrent();
    if (!wait) {
      entry.queue->async(std::move(work));
      return;
    }
    // Each fire has its own flag: a block left waiting by an earlier advance may still be running.
    auto ended = std::make_shared<bool>(false);
    entry.queue->async([this, ended, work = std::move(work)] {
      struct Done {
        Impl* impl;
        std::shared_ptr<bool> ended;
        ~Done() {
          std::lock_guard lock(impl->flightMutex);
          *ended = true;
          impl->flightDone.notify_all();
        }
      } done{this, ended};
      work();
    });
    std::unique_lock lock(flightMutex);
    std::chrono::microseconds gap = kFirstLook;
    for (int asleep = 0; asleep < kAsleepLooks;) {
      if (flightDone.wait_for(lock, gap, [&] { return *ended; })) return;
      lock.unlock();
      asleep = ProcessActivity::othersAsleep() ? asleep + 1 : 0;
      lock.lock();
      gap = std::min<std::chrono::microseconds>(gap * 2, kLongestGap);
    }
  }
};

TimerScheduler::TimerScheduler() : impl_(new Impl) {}

TimerScheduler& TimerScheduler::shared() {
  // Never destroyed: deadlines may still be scheduled (and dropped) while static objects go.
  static TimerScheduler* scheduler = new TimerScheduler;
  return *scheduler;
}

void TimerScheduler::schedule(double deadline, std::shared_ptr<DispatchQueue> queue, Producer producer, AtExit atExit) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopped) {
    if (atExit == AtExit::runLast) {
      impl_->heldUntilLast.push_back(Entry{std::move(queue), std::move(producer), atExit});
      return;
    }
    lock.unlock();
    // Queue and producer go here, outside the lock; work that must not be lost runs now.
    if (atExit == AtExit::run) {
      Entry entry{std::move(queue), std::move(producer), atExit};
      impl_->fire(entry, false);
    }
    return;
  }
  auto placed = impl_->entries.emplace(deadline, Entry{std::move(queue), std::move(producer), atExit});
  if (impl_->manual) return;
  impl_->startThreadLocked();
  // The timer thread sleeps until the earliest deadline: only a new earliest one moves its wake.
  // Equal deadlines go after those already there, so a deadline equal to the earliest moves nothing.
  if (placed != impl_->entries.begin()) return;
  lock.unlock();
  impl_->changed.notify_one();
}

void TimerScheduler::stop() {
  std::multimap<double, Entry> dropped;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->stopped = true;
    dropped.swap(impl_->entries);
    impl_->changed.notify_all();
    // Nothing fires once the timer thread is parked (a fire under way ends first).
    impl_->parked.wait(lock, [&] { return !impl_->threadStarted || impl_->threadParked; });
  }
  // Deferred work that must not be lost is enqueued now, or held to run last, in deadline order.
  for (auto& [deadline, entry] : dropped) {
    if (entry.atExit == AtExit::run) {
      impl_->fire(entry, false);
    } else if (entry.atExit == AtExit::runLast) {
      std::lock_guard lock(impl_->mutex);
      impl_->heldUntilLast.push_back(std::move(entry));
    }
  }
  // dropped goes here, outside the lock and after the timer thread: producers own objects whose
  // destruction may schedule again (and is then dropped as well).
}

size_t TimerScheduler::fireHeldUntilLast() {
  std::vector<Entry> held;
  {
    std::lock_guard lock(impl_->mutex);
    held.swap(impl_->heldUntilLast);
  }
  for (auto& entry : held) impl_->fire(entry, false);
  return held.size();
}

void TimerScheduler::setManual(bool manual) {
  std::multimap<double, Entry> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->manual && !manual) dropped.swap(impl_->entries);
    impl_->manual = manual;
    impl_->changed.notify_all();
  }
  // dropped is destroyed here, outside the lock: producers may own objects that schedule again.
}

bool TimerScheduler::fireNextDue(double limit, const std::function<void(double)>& setTime) {
  Entry entry;
  double deadline;
  {
    std::lock_guard lock(impl_->mutex);
    auto first = impl_->entries.begin();
    if (first == impl_->entries.end() || first->first > limit) return false;
    deadline = first->first;
    entry = std::move(first->second);
    impl_->entries.erase(first);
  }
  setTime(deadline);
  impl_->fire(entry, true);
  return true;
}

void TimerScheduler::lookAt(Look look, LookTime at) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->look = look;
    // Only an earlier look moves the timer thread's wake.
    if (impl_->lookAt && *impl_->lookAt <= at) return;
    impl_->lookAt = at;
    impl_->startThreadLocked(true);
  }
  impl_->changed.notify_one();
}

void TimerScheduler::clockJumped() {
  std::lock_guard lock(impl_->mutex);
  impl_->changed.notify_all();
}

size_t TimerScheduler::pendingCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->entries.size();
}

double TimerScheduler::earliestDeadlineFor(const DispatchQueue* queue) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [deadline, entry] : impl_->entries)
    if (entry.queue.get() == queue) return deadline;
  return -1;
}
