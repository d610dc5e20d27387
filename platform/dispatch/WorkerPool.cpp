// The growing thread pool behind global queues and queue drains.
#include "platform/dispatch/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/ProcessActivity.h"
#include "platform/dispatch/RingQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadPark.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/SideBySide.h"
#include "platform/kernel/HeapPages.h"
#include "platform/kernel/ThreadCrashSupport.h"

namespace {
constexpr size_t kMaxThreads = 512;
constexpr auto kIdleExit = std::chrono::seconds(20);
// How often the pool looks at work that waits for a worker while every worker is busy. The gap only
// spaces the looks: a look that finds no job begun since the last one adds a worker when a busy
// worker is blocked (asleep in the kernel: a semaphore, a lock, I/O) or has run one job for
// kLongJobNanoseconds of its own CPU time. Workers that are runnable but wait for a CPU (a busy machine) get
// no company: another thread would only wait for a CPU too. Each gap is twice the last, up to
// kLongestLookGap, until starving work first finds every worker busy again or a worker is added:
// every look wakes the timer thread, and starving work that moves on (if slowly) or waits for a core
// needs few looks; a stall is still seen within a gap and the next.
//
// The first look at a stretch of starving work comes kFirstLookGap after it began: at a start most
// such stretches are short jobs queued in a burst behind a worker that runs, which end by
// themselves, and a look that finds them over woke the timer thread for nothing. A worker that is
// waiting in this layer (a semaphore, a group, a sync: Waiting) while work starves brings the
// next look to kLookGap instead, since the work it waits for may be the work that waits.
constexpr auto kLookGap = std::chrono::microseconds(500);
constexpr auto kFirstLookGap = std::chrono::milliseconds(2);
constexpr auto kLongestLookGap = std::chrono::milliseconds(4);
constexpr int64_t kLongJobNanoseconds = 10'000'000;
constexpr int kLevels = 5;
// The pool's first worker takes the burst of queue drains at a start (the SDKs open their stores and
// read their settings and files there): the heap its thread gets, new, grew by some forty-five
// pages on it, each a page fault of some 12-15 us on the virtual machines this runs on, where making
// them ready in one call costs some 2 us a page. Past this size a start's count of faults no longer
// falls; a later worker, which the pool adds for work that stalls, touches a few pages and is left
// to fault them.
constexpr size_t kFirstWorkerHeapReady = 192 << 10;

// A worker running a job: the job's serial and the worker's CPU clock.
struct BusyWorker {
  uint64_t job = 0;
  clockid_t clock{};
};

// Whether work that waits behind the busy workers needs a worker more: one of them is blocked at
// this look and was at the last one, still in the same job (a wait for a lock that another thread
// holds for a moment is not seen twice), or has spent kLongJobNanoseconds of its own CPU time on
// the job it ran when first seen.
class StallJudge {
 public:
  bool needsHelp(const std::vector<std::pair<long, BusyWorker>>& busy) {
    std::map<long, Sighting> still;
    bool help = false;
    for (const auto& [thread, worker] : busy) {
      // A state that cannot be read counts as blocked, as the pool did without it.
      bool blocked = !states_.runnable(thread);
      int64_t cpu = Clock::cpuTimeNanoseconds(worker.clock);
      auto seen = sightings_.find(thread);
      bool again = seen != sightings_.end() && seen->second.job == worker.job;
      Sighting sighting = again ? seen->second : Sighting{worker.job, cpu, false};
      if (blocked && sighting.blocked) help = true;
      if (cpu < 0 || (sighting.cpu >= 0 && cpu - sighting.cpu >= kLongJobNanoseconds)) help = true;
      sighting.blocked = blocked;
      still.emplace(thread, sighting);
    }
    sightings_.swap(still);
    return help;
  }
  // Work no longer starves: the sightings go, and the state files of threads that no longer work.
  void forget(const std::vector<long>& workers) {
    sightings_.clear();
    states_.keepOnly(workers);
  }

 private:
  struct Sighting {
    uint64_t job;
    int64_t cpu;
    bool blocked;
  };
  std::map<long, Sighting> sightings_;
  ProcessActivity::ThreadStates states_;
};

// Set on the pool's own threads: a wait on one of them may stall the work queued behind it.
thread_local bool tPoolWorker = false;

int levelOf(DispatchQoS qos) {
  switch (qos) {
    case DispatchQoS::userInteractive: return 0;
    case DispatchQoS::userInitiated: return 1;
    case DispatchQoS::utility: return 3;
    case DispatchQoS::background: return 4;
    default: return 2;
  }
}
}  // namespace

struct WorkerPool::Impl {
  // A worker's own record, made with its thread and kept (never freed) by the pool, so that taking
  // and finishing a job allocates nothing under the pool's lock.
  struct Worker {
    long thread = 0;
    BusyWorker job;
    bool busy = false;
    bool gone = false;
  };

  mutable std::mutex mutex;
  std::condition_variable wake;
  RingQueue<std::function<void()>> jobs[kLevels];
  size_t queued = 0;
  size_t threads = 0;
  size_t idle = 0;
  size_t starting = 0;  // made, not yet in their loop: each will take a job
  size_t running = 0;
  uint64_t begun = 0;  // jobs taken by a worker so far
  bool stopped = false;
  // Grows the pool when queued work makes no progress (see look): the timer thread looks while work
  // starves, from the first job that finds every worker busy. Only while no look is asked for does
  // a submit need to ask.
  bool lookAsked = false;
  bool looked = false;
  uint64_t seen = 0;
  std::chrono::microseconds gap = kFirstLookGap;
  size_t waiting = 0;             // workers waiting in this layer (WorkerPool::Waiting)
  StallJudge judge;               // used by the looks alone, which the timer thread makes one at a time
  std::condition_variable quiet;  // running and queued both reached 0, or interruptWait()
  std::atomic<int> idleWaiters{0};
  std::atomic<uint64_t> interrupts{0};
  // Every worker's record: what a look reads before it adds a worker. The threads are
  // detached: one that leaves when idle ends by itself, and a stopped pool's are parked, not joined.
  std::deque<Worker> workers;
  std::atomic<bool> firstWorkerStarted{false};
  // Work waits with no worker free to take it (nor one on its way).
  bool starvedLocked() const { return queued > idle + starting && threads < kMaxThreads; }

  void addWorkerLocked() {
    // A record whose worker has left (its thread let go of it with the lock) is used again.
    Worker* record = nullptr;
    for (Worker& worker : workers)
      if (worker.gone) record = &worker;
    if (record) *record = Worker{};
    else record = &workers.emplace_back();
    std::thread([this, record] { workerLoop(*record); }).detach();
    ++threads;
    ++starting;
  }

  // Short jobs queued in a burst (the queues' drains at start) are taken one after the other by the
  // workers there are, instead of each making a thread; work that waits while no job begins (its
  // workers block on something, or run long) gets a worker more at each look. Answers when to look
  // again, or nothing while work does not starve.
  std::optional<std::chrono::steady_clock::time_point> look() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopped || !starvedLocked()) {
        looked = false;
        gap = kFirstLookGap;
        std::vector<long> live;
        for (const Worker& worker : workers)
          if (!worker.gone) live.push_back(worker.thread);
        judge.forget(live);
        lookAsked = false;
        return std::nullopt;
      }
      // A worker on its way (made, not yet in its loop) takes the next job: no job begun while one
      // starts says how long a thread takes to start on a busy machine, not that the work stalls.
      if (looked && begun == seen && starting == 0) {
        // The threads' states are read without the lock: the workers need it to finish a job.
        std::vector<std::pair<long, BusyWorker>> running;
        for (const Worker& worker : workers)
          if (worker.busy) running.emplace_back(worker.thread, worker.job);
        lock.unlock();
        bool stuck = judge.needsHelp(running);
        lock.lock();
        if (stuck && !stopped && starvedLocked()) {
          addWorkerLocked();
          looked = false;
          gap = kLookGap;
          continue;
        }
      }
      if (looked) gap = std::min<std::chrono::microseconds>(gap * 2, kLongestLookGap);
      looked = true;
      seen = begun;
      return std::chrono::steady_clock::now() + gap;
    }
  }

  void workerLoop(Worker& me) {
    ThreadCrashSupportPrepareCurrentThread();
    if (!firstWorkerStarted.exchange(true, std::memory_order_relaxed)) heapMakeReady(kFirstWorkerHeapReady);
    tPoolWorker = true;
    const long self = ProcessActivity::currentThread();
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;
    std::unique_lock lock(mutex);
    me.thread = self;
    me.job.clock = clock;
    --starting;
    for (;;) {
      while (queued == 0 || stopped) {
        // Work submitted once the pool has stopped is kept, never run.
        if (stopped) ThreadParkForever(lock);
        ++idle;
        bool timedOut = !wake.wait_for(lock, kIdleExit, [&] { return queued > 0 || stopped; });
        --idle;
        if (timedOut) {
          --threads;
          me.gone = true;
          return;
        }
      }
      std::function<void()> job;
      for (auto& level : jobs) {
        if (!level.empty()) {
          job = std::move(level.front());
          level.pop_front();
          break;
        }
      }
      --queued;
      ++running;
      me.job.job = ++begun;
      me.busy = true;
      lock.unlock();
      // Not caught here: an exception that leaves a block reaches the terminate handler from its
      // throw, with the throwing frames still on the stack for the crash record.
      job();
      job = nullptr;  // destroy captures outside the lock
      lock.lock();
      me.busy = false;
      if (--running == 0 && queued == 0) {
        // Those waiting for the pool to be idle, and a main thread pumping until the background work
        // is done, are woken once the pool's lock is free (the pool is never destroyed), so that
        // they do not wake only to wait for it.
        lock.unlock();
        quiet.notify_all();
        RunLoop::main().workMayHaveEnded();
        lock.lock();
      }
    }
  }

  bool isIdleLocked() const { return queued == 0 && running == 0; }
};

WorkerPool::WorkerPool() : impl_(new Impl) {
  // The layers below hand their side-by-side work to the pool's helpers (SideBySide.h), as a
  // parallel loop's: a worker at once, or none once the pool has stopped.
  SideBySide::setHelperStarter([](std::function<void()> job) {
    if (shared().isStopped()) return false;
    shared().submit(DispatchQoS::defaultQoS, std::move(job), Start::now);
    return true;
  });
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: queues may still hand it work while static objects are destroyed (it then
  // keeps the work without running it, see stop()).
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

void WorkerPool::submit(DispatchQoS qos, std::function<void()> job, Start start) {
  bool wakeIdle = false;
  std::optional<std::chrono::microseconds> askLook;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->jobs[levelOf(qos)].push_back(std::move(job));
    ++impl_->queued;
    if (impl_->stopped) return;
    if (!impl_->starvedLocked()) {
      wakeIdle = true;
    } else if (start == Start::now || impl_->threads == 0) {
      impl_->addWorkerLocked();
    } else if (!impl_->lookAsked) {
      // The first look of a stretch of starving work only notes the jobs begun so far: noted here,
      // it needs no wake of its own, and the next look comes a gap later.
      impl_->lookAsked = true;
      impl_->looked = true;
      impl_->seen = impl_->begun;
      impl_->gap = impl_->waiting > 0 ? kLookGap : kFirstLookGap;
      askLook = impl_->gap;
    }
  }
  // Woken once the lock is free, so that the worker does not wake only to wait for it.
  if (wakeIdle) impl_->wake.notify_one();
  if (askLook) {
    TimerScheduler::shared().lookAt([] { return WorkerPool::shared().impl_->look(); },
                                    std::chrono::steady_clock::now() + *askLook);
  }
}

WorkerPool::Waiting::Waiting() : onWorker_(tPoolWorker) {
  if (!onWorker_) return;
  Impl& pool = *shared().impl_;
  {
    std::lock_guard lock(pool.mutex);
    ++pool.waiting;
    if (pool.stopped || !pool.starvedLocked()) return;
    // The next look judges the workers unless a job begins first; it and the one after it come
    // soon, so that this worker, still waiting at both, gets company.
    pool.lookAsked = true;
    pool.looked = true;
    pool.seen = pool.begun;
    pool.gap = kLookGap;
  }
  TimerScheduler::shared().lookAt([] { return WorkerPool::shared().impl_->look(); },
                                  std::chrono::steady_clock::now() + kLookGap);
}

WorkerPool::Waiting::~Waiting() {
  if (!onWorker_) return;
  Impl& pool = *shared().impl_;
  std::lock_guard lock(pool.mutex);
  --pool.waiting;
}

bool WorkerPool::submitIfOthersWait(DispatchQoS qos, std::function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->queued == 0 || impl_->stopped) return false;
  impl_->jobs[levelOf(qos)].push_back(std::move(job));
  ++impl_->queued;
  return true;
}

uint64_t WorkerPool::interruptCount() const { return impl_->interrupts.load(); }

bool WorkerPool::waitUntilIdle(double seconds) { return waitUntilIdle(seconds, impl_->interrupts.load()); }

bool WorkerPool::waitUntilIdle(double seconds, uint64_t seenInterrupts) {
  std::unique_lock lock(impl_->mutex);
  // Counted before the interruptions are read: interruptWait() either finds this wait counted and
  // wakes it once it has taken and let go of the lock (so after this wait has begun), or has counted
  // its interruption before the wait looks (see there).
  ++impl_->idleWaiters;
  auto done = [&] { return impl_->isIdleLocked() || impl_->interrupts.load() != seenInterrupts; };
  if (seconds == kForever) impl_->quiet.wait(lock, done);
  else impl_->quiet.wait_for(lock, std::chrono::duration<double>(seconds), done);
  --impl_->idleWaiters;
  return impl_->isIdleLocked();
}

void WorkerPool::interruptWait() {
  impl_->interrupts.fetch_add(1);
  // Nearly every call finds nobody waiting: it then costs the count, not the lock.
  if (impl_->idleWaiters.load() == 0) return;
  // The lock orders the wake-up after the waiter's look at the count (see waitUntilIdle); the
  // waiter is woken once it is free.
  { std::lock_guard lock(impl_->mutex); }
  impl_->quiet.notify_all();
}

bool WorkerPool::isIdle() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->isIdleLocked();
}

void WorkerPool::stop() {
  std::unique_lock lock(impl_->mutex);
  // What is queued runs first, and what it queues in turn; then the workers park as they come back
  // for more (those asleep waiting for work park when they next wake: nothing wakes them now).
  impl_->quiet.wait(lock, [&] { return impl_->isIdleLocked(); });
  impl_->stopped = true;
}

bool WorkerPool::isStopped() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stopped;
}

size_t WorkerPool::threadCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}
