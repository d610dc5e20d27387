// Dispatch queues: serial drains on the worker pool, concurrent queues with barriers, the main
// queue pumped by the run loop, and deadlock-refusing sync.
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/RingQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Exception.h"
#include "platform/kernel/ThreadCrashSupport.h"

struct DispatchQueue::SyncWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool granted = false;

  void grant() {
    std::lock_guard lock(mutex);
    granted = true;
    cv.notify_one();
  }
  void waitGranted() {
    WorkerPool::Waiting waiting;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return granted; });
  }
};

namespace {

using SyncWaiter = DispatchQueue::SyncWaiter;

// The queues the calling code runs on, innermost first: each frame lives in its FrameGuard on the
// stack, and the thread's pointer to the innermost is trivially destructible, so a sync from a
// thread-local destructor at thread exit still finds a valid (empty or live) chain.
struct Frame {
  const DispatchQueue* queue;
  bool barrier;
  const Frame* outer;
};
thread_local const Frame* tInnermost = nullptr;

// Also names the queue in the thread's crash-capture slot while its block runs.
struct FrameGuard {
  FrameGuard(const DispatchQueue* queue, bool barrier)
      : frame{queue, barrier, tInnermost}, previousLabel(ThreadCrashSupportSetQueueLabel(queue->label().c_str())) {
    tInnermost = &frame;
  }
  ~FrameGuard() {
    tInnermost = frame.outer;
    ThreadCrashSupportSetQueueLabel(previousLabel);
  }
  Frame frame;
  const char* previousLabel;
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
};

// The calling thread's waiter for a sync that must wait its turn, made once per thread rather than
// per call. A thread waits for one grant at a time, and the granting thread lets go of the waiter's
// lock before the waiter can see the grant, so the next sync may reuse it at once. A sync from a
// thread-local destructor that runs after the waiter's own uses the caller's fallback instead.
thread_local bool tWaiterGone = false;  // trivially destructible: valid until the thread ends
struct ThreadWaiter {
  SyncWaiter waiter;
  ~ThreadWaiter() { tWaiterGone = true; }
};

SyncWaiter& threadWaiter(std::optional<SyncWaiter>& fallback) {
  if (tWaiterGone) return fallback.emplace();
  thread_local ThreadWaiter holder;
  holder.waiter.granted = false;
  return holder.waiter;
}

template <class F> struct ScopeExit {
  F f;
  ~ScopeExit() { f(); }
};
template <class F> ScopeExit(F) -> ScopeExit<F>;

// A serial queue drain yields its worker after this many blocks so other queues get a turn.
constexpr int kDrainBatch = 32;

}  // namespace

struct DispatchQueue::State {
  struct Item {
    Work work;
    bool barrier = false;
    SyncWaiter* waiter = nullptr;
  };
  mutable std::mutex mutex;
  RingQueue<Item> items;
  bool exclusive = false;  // serial/main: a drain or a sync caller holds the queue; concurrent: a barrier runs
  std::thread::id owner;   // main queue: the thread that holds it
  size_t running = 0;      // concurrent: blocks running besides a barrier
  int suspended = 0;
  std::map<const void*, std::pair<void*, void (*)(void*)>> specifics;
  std::atomic<uint64_t> submissions{0};
  // Serial: the queue is held by a drain handed to the pool that no worker has begun yet. A sync
  // caller that comes meanwhile takes the queue from it (see runSync), and the drain, once begun,
  // finds nothing to do.
  bool drainWaiting = false;
  // Serial: drains handed to the pool and not yet begun (all but one of them void). drainHold keeps
  // the queue alive while there are any, so that the pool's job is a bare pointer, kept inside the
  // job without an allocation; each drain keeps its own hold once begun, until it ends.
  size_t drainJobs = 0;
  std::shared_ptr<DispatchQueue> drainHold;
};

DispatchQueue::DispatchQueue(Token, std::string label, Kind kind, DispatchQoS qos)
    : label_(std::move(label)), kind_(kind), qos_(qos == DispatchQoS::unspecified ? DispatchQoS::defaultQoS : qos),
      state_(std::make_unique<State>()) {}

DispatchQueue::~DispatchQueue() {
  for (auto& [key, value] : state_->specifics) {
    if (value.second) value.second(value.first);
  }
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Attributes attributes, DispatchQoS qos) {
  return std::make_shared<DispatchQueue>(Token{}, std::move(label),
                                         attributes == Attributes::serial ? Kind::serial : Kind::concurrent, qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  // The process's queues are never destroyed: work still running at exit may reach them.
  static const auto* queue = new std::shared_ptr<DispatchQueue>(
      std::make_shared<DispatchQueue>(Token{}, "com.apple.main-thread", Kind::main, DispatchQoS::userInteractive));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(DispatchQoS qos) {
  static const auto* queues = new std::shared_ptr<DispatchQueue>[5] {
    std::make_shared<DispatchQueue>(Token{}, "com.apple.root.user-interactive-qos", Kind::global,
                                    DispatchQoS::userInteractive),
        std::make_shared<DispatchQueue>(Token{}, "com.apple.root.user-initiated-qos", Kind::global,
                                        DispatchQoS::userInitiated),
        std::make_shared<DispatchQueue>(Token{}, "com.apple.root.default-qos", Kind::global, DispatchQoS::defaultQoS),
        std::make_shared<DispatchQueue>(Token{}, "com.apple.root.utility-qos", Kind::global, DispatchQoS::utility),
        std::make_shared<DispatchQueue>(Token{}, "com.apple.root.background-qos", Kind::global,
                                        DispatchQoS::background),
  };
  switch (qos) {
    case DispatchQoS::userInteractive: return queues[0];
    case DispatchQoS::userInitiated: return queues[1];
    case DispatchQoS::utility: return queues[3];
    case DispatchQoS::background: return queues[4];
    default: return queues[2];
  }
}

std::shared_ptr<DispatchQueue> DispatchQueue::getGlobalQueue(long identifier, unsigned long flags) {
  if (flags != 0) return nullptr;
  switch (identifier) {
    case 0x21: return global(DispatchQoS::userInteractive);
    case 0x19:
    case 2: return global(DispatchQoS::userInitiated);
    case 0x15:
    case 0: return global(DispatchQoS::defaultQoS);
    case 0x11:
    case -2: return global(DispatchQoS::utility);
    case 0x09:
    case INT16_MIN: return global(DispatchQoS::background);
    default: return nullptr;
  }
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
  if (tInnermost == nullptr) return RunLoop::isMainThread() ? main() : nullptr;
  return const_cast<DispatchQueue*>(tInnermost->queue)->weak_from_this().lock();
}

bool DispatchQueue::isCurrent() const {
  if (tInnermost == nullptr) return kind_ == Kind::main && RunLoop::isMainThread();
  for (const Frame* f = tInnermost; f != nullptr; f = f->outer) {
    if (f->queue == this) return true;
  }
  return false;
}

void DispatchQueue::async(Work work) { enqueue(std::move(work), false); }

void DispatchQueue::asyncBarrier(Work work) { enqueue(std::move(work), kind_ == Kind::concurrent); }

void DispatchQueue::async(const std::shared_ptr<DispatchGroup>& group, Work work) {
  group->enter();
  enqueue(
      [group, work = std::move(work)] {
        ScopeExit leave{[&] { group->leave(); }};
        work();
      },
      false);
}

uint64_t DispatchQueue::submissionCount() const { return state_->submissions.load(); }

void DispatchQueue::enqueue(Work work, bool barrier) {
  state_->submissions.fetch_add(1);
  switch (kind_) {
    case Kind::global:
      WorkerPool::shared().submit(qos_, [self = shared_from_this(), work = std::move(work)] {
        FrameGuard frame(self.get(), false);
        work();
      });
      return;
    case Kind::main: {
      std::lock_guard lock(state_->mutex);
      state_->items.push_back({std::move(work), false, nullptr});
    }
      RunLoop::main().wakeUp();
      return;
    case Kind::serial: {
      bool startDrain = false;
      {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back({std::move(work), false, nullptr});
        if (!state_->exclusive && state_->suspended == 0) {
          holdForDrainLocked();
          startDrain = true;
        }
      }
      // Handed to the pool after the queue's lock is let go: the woken worker takes that lock first.
      if (startDrain) submitDrain();
      return;
    }
    case Kind::concurrent: {
      std::lock_guard lock(state_->mutex);
      state_->items.push_back({std::move(work), barrier, nullptr});
      dispatchConcurrentLocked();
      return;
    }
  }
}

void DispatchQueue::holdForDrainLocked() {
  auto& s = *state_;
  s.exclusive = true;
  s.drainWaiting = true;
  if (s.drainJobs++ == 0) s.drainHold = shared_from_this();
}

void DispatchQueue::submitDrain() {
  WorkerPool::shared().submit(qos_, [queue = this] { queue->drainSerial(); });
}

void DispatchQueue::drainSerial() {
  std::shared_ptr<DispatchQueue> hold;  // let go of last, once this drain is over
  {
    std::lock_guard lock(state_->mutex);
    hold = state_->drainHold;
    if (--state_->drainJobs == 0) state_->drainHold.reset();
    // A sync caller took the queue while this drain waited for a worker, and ran what it held.
    if (!state_->drainWaiting) return;
    state_->drainWaiting = false;
  }
  for (int n = 0;; ++n) {
    State::Item item;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->suspended > 0 || state_->items.empty()) {
        state_->exclusive = false;
        return;
      }
      // After a batch the queue lets other work waiting for a worker go first: its drain goes to the
      // back of the pool's line and this worker, on its way back to the pool, takes the first in
      // it. With nothing waiting it drains on.
      if (n >= kDrainBatch) {
        if (WorkerPool::shared().submitIfOthersWait(qos_, [queue = this] { queue->drainSerial(); })) {
          holdForDrainLocked();
          return;
        }
        n = 0;
      }
      item = std::move(state_->items.front());
      state_->items.pop_front();
      if (item.waiter) {
        item.waiter->grant();  // the sync caller now holds the queue and releases it when done
        return;
      }
    }
    FrameGuard frame(this, false);
    item.work();
  }
}

size_t DispatchQueue::drainMain(size_t maxItems) {
  if (kind_ != Kind::main) return 0;
  const auto me = std::this_thread::get_id();
  bool nested;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->exclusive && state_->owner != me) return 0;
    nested = state_->exclusive;
    state_->exclusive = true;
    state_->owner = me;
  }
  ScopeExit release{[&] {
    if (nested) return;
    std::lock_guard lock(state_->mutex);
    state_->exclusive = false;
    state_->owner = {};
  }};
  size_t ran = 0;
  while (ran < maxItems) {
    State::Item item;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->suspended > 0 || state_->items.empty()) break;
      item = std::move(state_->items.front());
      state_->items.pop_front();
    }
    ++ran;
    FrameGuard frame(this, false);
    item.work();
  }
  return ran;
}

bool DispatchQueue::hasPendingMainWork() const {
  std::lock_guard lock(state_->mutex);
  return !state_->items.empty() && state_->suspended == 0;
}

double DispatchQueue::nextScheduledUptime() const { return TimerScheduler::shared().earliestDeadlineFor(this); }

void DispatchQueue::dispatchConcurrentLocked() {
  auto& s = *state_;
  while (s.suspended == 0 && !s.exclusive && !s.items.empty()) {
    State::Item item = std::move(s.items.front());
    if (item.barrier) {
      if (s.running > 0) {
        s.items.front() = std::move(item);
        return;
      }
      s.items.pop_front();
      s.exclusive = true;
    } else {
      s.items.pop_front();
      ++s.running;
    }
    if (item.waiter) {
      item.waiter->grant();
    } else {
      WorkerPool::shared().submit(qos_,
                                  [self = shared_from_this(), work = std::move(item.work), barrier = item.barrier] {
                                    {
                                      FrameGuard frame(self.get(), barrier);
                                      work();
                                    }
                                    self->finishConcurrent(barrier);
                                  });
    }
    if (s.exclusive) return;
  }
}

void DispatchQueue::finishConcurrent(bool barrier) {
  std::lock_guard lock(state_->mutex);
  if (barrier) {
    state_->exclusive = false;
  } else {
    --state_->running;
  }
  dispatchConcurrentLocked();
}

void DispatchQueue::releaseExclusive() {
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (kind_ == Kind::serial && !s.items.empty() && s.suspended == 0) {
      // A sync caller next in line takes the queue straight from this one; other blocks need a drain.
      if (s.items.front().waiter) {
        SyncWaiter* next = s.items.front().waiter;
        s.items.pop_front();
        next->grant();
        return;
      }
      holdForDrainLocked();
      submitDrain();
      return;
    }
    state_->exclusive = false;
    state_->owner = {};
  }
  if (kind_ == Kind::main) RunLoop::main().wakeUp();
}

void DispatchQueue::sync(const Work& work) { runSync(work, false); }

void DispatchQueue::syncBarrier(const Work& work) { runSync(work, kind_ == Kind::concurrent); }

void DispatchQueue::runSync(const Work& work, bool barrier) {
  state_->submissions.fetch_add(1);
  for (const Frame* f = tInnermost; f != nullptr; f = f->outer) {
    if (f->queue != this) continue;
    if (kind_ == Kind::serial || kind_ == Kind::main || (kind_ == Kind::concurrent && (barrier || f->barrier))) {
      throw Exception(kInternalInconsistencyException,
                      "sync onto queue \"" + label_ + "\" from a block already running on it would deadlock");
    }
  }
  if (kind_ == Kind::main && RunLoop::isMainThread()) {
    throw Exception(kInternalInconsistencyException, "sync onto the main queue from the main thread would deadlock");
  }
  if (kind_ == Kind::global) {
    FrameGuard frame(this, false);
    work();
    return;
  }
  if (kind_ == Kind::main) {
    // The main queue is bound to the main thread: the block runs there, the caller waits.
    std::optional<SyncWaiter> fallback;
    SyncWaiter& finished = threadWaiter(fallback);
    std::exception_ptr failure;
    enqueue(
        [&] {
          ScopeExit signal{[&] { finished.grant(); }};
          try {
            work();
          } catch (...) { failure = std::current_exception(); }
        },
        false);
    finished.waitGranted();
    if (failure) std::rethrow_exception(failure);
    return;
  }
  // A serial queue that is idle is taken at once, with no waiter; otherwise the caller waits for its
  // turn in the queue's order. When no block of the queue runs (its drain still waits for a worker),
  // the caller runs the blocks before its own itself instead, unless it is the main thread, whose
  // blocks would take them for main-thread work, or the pool has stopped, which runs nothing more.
  SyncWaiter* waiter = nullptr;
  std::optional<SyncWaiter> fallback;
  bool runsAhead = false;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (kind_ == Kind::concurrent) {
      waiter = &threadWaiter(fallback);
      s.items.push_back({nullptr, barrier, waiter});
      dispatchConcurrentLocked();
    } else if (!s.exclusive && s.items.empty() && s.suspended == 0) {
      s.exclusive = true;
    } else {
      waiter = &threadWaiter(fallback);
      s.items.push_back({nullptr, false, waiter});
      if (s.suspended == 0 && (!s.exclusive || s.drainWaiting) && !RunLoop::isMainThread() &&
          !WorkerPool::shared().isStopped()) {
        s.exclusive = true;
        s.drainWaiting = false;
        runsAhead = true;
      } else if (!s.exclusive && s.suspended == 0) {
        holdForDrainLocked();
        submitDrain();
      }
    }
  }
  if (runsAhead && runUpToTurn(*waiter)) waiter = nullptr;
  if (waiter) waiter->waitGranted();
  ScopeExit release{[&] {
    if (kind_ == Kind::concurrent) {
      finishConcurrent(barrier);
    } else {
      releaseExclusive();
    }
  }};
  FrameGuard frame(this, barrier);
  work();
}

bool DispatchQueue::runUpToTurn(SyncWaiter& waiter) {
  for (;;) {
    State::Item item;
    {
      std::lock_guard lock(state_->mutex);
      auto& s = *state_;
      if (s.suspended == 0) {
        item = std::move(s.items.front());
        s.items.pop_front();
        if (item.waiter == &waiter) return true;
      }
      if (s.suspended > 0 || item.waiter) {
        // The caller's turn comes later: after a resume, or after an earlier sync caller, who now
        // holds the queue. The blocks run here may have used this thread's waiter for syncs of their own.
        {
          std::lock_guard waiterLock(waiter.mutex);
          waiter.granted = false;
        }
        if (item.waiter) item.waiter->grant();
        else s.exclusive = false;
        return false;
      }
    }
    runAlone(item.work);
  }
}

void DispatchQueue::runAlone(const Work& work) noexcept {
  // The block runs as on a worker of its own: the caller's queues are not current in it. What it
  // throws ends the process, as from any block run by the pool.
  const Frame* callers = tInnermost;
  tInnermost = nullptr;
  {
    FrameGuard frame(this, false);
    work();
  }
  tInnermost = callers;
}

void DispatchQueue::asyncAfter(DispatchTime deadline, Work work) { scheduleAfter(deadline, std::move(work), false); }

void DispatchQueue::asyncAfterOrAtExit(DispatchTime deadline, Work work) {
  scheduleAfter(deadline, std::move(work), true);
}

void DispatchQueue::scheduleAfter(DispatchTime deadline, Work work, bool runsAtExit) {
  if (deadline.isForever()) return;
  TimerScheduler::shared().schedule(
      deadline.uptime, shared_from_this(),
      [work = std::move(work)]() mutable -> std::function<void()> { return std::move(work); },
      runsAtExit ? TimerScheduler::AtExit::run : TimerScheduler::AtExit::drop);
}

void DispatchQueue::concurrentPerform(size_t iterations, const std::function<void(size_t)>& work, size_t maxWidth) {
  if (iterations == 0) return;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  size_t width = std::max(1u, std::thread::hardware_concurrency());
  if (maxWidth != 0) width = std::min(width, maxWidth);
  size_t helpers = std::min(iterations, width) - 1;
  size_t remaining = helpers;
  auto body = [&] {
    for (size_t i; (i = next.fetch_add(1)) < iterations;) work(i);
  };
  for (size_t h = 0; h < helpers; ++h) {
    WorkerPool::shared().submit(
        DispatchQoS::defaultQoS,
        [&] {
          body();
          std::lock_guard lock(mutex);
          if (--remaining == 0) done.notify_all();
        },
        WorkerPool::Start::now);
  }
  body();
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return remaining == 0; });
}

void DispatchQueue::apply(size_t iterations, const std::function<void(size_t)>& work) {
  if (isConcurrent()) {
    concurrentPerform(iterations, [&](size_t i) {
      FrameGuard frame(this, false);
      work(i);
    });
  } else {
    sync([&] {
      for (size_t i = 0; i < iterations; ++i) work(i);
    });
  }
}

void DispatchQueue::suspend() {
  std::lock_guard lock(state_->mutex);
  ++state_->suspended;
}

void DispatchQueue::resume() {
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.suspended == 0) throw Exception(kInternalInconsistencyException, "resume of a queue that is not suspended");
    if (--s.suspended > 0) return;
    if (kind_ == Kind::serial && !s.exclusive && !s.items.empty()) {
      holdForDrainLocked();
      submitDrain();
    } else if (kind_ == Kind::concurrent) {
      dispatchConcurrentLocked();
    }
  }
  if (kind_ == Kind::main) RunLoop::main().wakeUp();
}

void DispatchQueue::setSpecific(const void* key, void* context, void (*destructor)(void*)) {
  std::pair<void*, void (*)(void*)> old{nullptr, nullptr};
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->specifics.find(key);
    if (it != state_->specifics.end()) {
      old = it->second;
      if (context) {
        it->second = {context, destructor};
      } else {
        state_->specifics.erase(it);
      }
    } else if (context) {
      state_->specifics.emplace(key, std::make_pair(context, destructor));
    }
  }
  if (old.second && old.first != context) old.second(old.first);
}

void* DispatchQueue::getSpecific(const void* key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->specifics.find(key);
  return it == state_->specifics.end() ? nullptr : it->second.first;
}

void* DispatchQueue::getCurrentSpecific(const void* key) {
  auto queue = current();
  return queue ? queue->getSpecific(key) : nullptr;
}
