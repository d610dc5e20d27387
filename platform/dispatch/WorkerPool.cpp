// The growing thread pool behind global queues and queue drains.
#include "platform/dispatch/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/dispatch/ProcessActivity.h"
#include "platform/foundation/Clock.h"
#include "platform/kernel/ThreadCrashSupport.h"

namespace {
constexpr size_t kMaxThreads = 512;
constexpr auto kIdleExit = std::chrono::seconds(20);
// How often the pool looks at work that waits for a worker while every worker is busy. The gap only
// spaces the looks: a look that finds no job begun since the last one adds a worker when a busy
// worker is blocked (asleep in the kernel: a semaphore, a lock, I/O) or has run one job for
// kLongJobNanoseconds of its own CPU time. Workers that are runnable but wait for a CPU (a busy machine) get
// no company: another thread would only wait for a CPU too.
constexpr auto kLookGap = std::chrono::microseconds(500);
constexpr int64_t kLongJobNanoseconds = 10'000'000;
constexpr int kLevels = 5;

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
  bool needsHelp(const std::map<long, BusyWorker>& busy) {
    std::map<long, Sighting> still;
    bool help = false;
    for (const auto& [thread, worker] : busy) {
      // A state that cannot be read counts as blocked, as the pool did without it.
      bool blocked = !ProcessActivity::threadRunnable(thread);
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
  void forget() { sightings_.clear(); }

 private:
  struct Sighting {
    uint64_t job;
    int64_t cpu;
    bool blocked;
  };
  std::map<long, Sighting> sightings_;
};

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
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs[kLevels];
  size_t queued = 0;
  size_t threads = 0;
  size_t idle = 0;
  size_t starting = 0;  // made, not yet in their loop: each will take a job
  size_t running = 0;
  uint64_t begun = 0;  // jobs taken by a worker so far
  bool stopped = false;
  // Grows the pool when queued work makes no progress (see monitorLoop); made at the first job that
  // finds every worker busy.
  std::condition_variable lookAgain;
  std::thread monitor;
  std::condition_variable quiet;  // running and queued both reached 0, or interruptWait()
  std::atomic<int> idleWaiters{0};
  uint64_t interrupts = 0;
  // Every worker's handle, so that stop() can join them; a worker that leaves when idle moves its
  // own handle to finished, joined by the next submit() or by stop().
  std::map<std::thread::id, std::thread> live;
  std::vector<std::thread> finished;
  // The workers that run a job now, by kernel thread, with the serial of the job (begun's value
  // when it was taken): what the monitor looks at before it adds a worker.
  std::map<long, BusyWorker> busy;

  // Work waits with no worker free to take it (nor one on its way).
  bool starvedLocked() const { return queued > idle + starting && threads < kMaxThreads; }

  void addWorkerLocked() {
    ++threads;
    ++starting;
    std::thread worker([this] { workerLoop(); });
    auto id = worker.get_id();
    live.emplace(id, std::move(worker));
  }

  // Short jobs queued in a burst (the queues' drains at start) are taken one after the other by the
  // workers there are, instead of each making a thread; work that waits while no job begins (its
  // workers block on something, or run long) gets a worker more at each look.
  void monitorLoop() {
    ThreadCrashSupportPrepareCurrentThread();
    std::unique_lock lock(mutex);
    bool looked = false;
    uint64_t seen = 0;
    StallJudge judge;
    while (!stopped) {
      if (!starvedLocked()) {
        looked = false;
        judge.forget();
        lookAgain.wait(lock);
        continue;
      }
      if (looked && begun == seen) {
        // The threads' states are read without the lock: the workers need it to finish a job.
        auto running = busy;
        lock.unlock();
        bool stuck = judge.needsHelp(running);
        lock.lock();
        if (stuck && !stopped && starvedLocked()) {
          addWorkerLocked();
          looked = false;
          continue;
        }
      }
      looked = true;
      seen = begun;
      lookAgain.wait_for(lock, kLookGap);
    }
  }

  void workerLoop() {
    ThreadCrashSupportPrepareCurrentThread();
    const long self = ProcessActivity::currentThread();
    BusyWorker me;
    if (pthread_getcpuclockid(pthread_self(), &me.clock) != 0) me.clock = CLOCK_THREAD_CPUTIME_ID;
    std::unique_lock lock(mutex);
    --starting;
    for (;;) {
      while (queued == 0) {
        if (stopped) {
          --threads;
          return;
        }
        ++idle;
        bool timedOut = !wake.wait_for(lock, kIdleExit, [&] { return queued > 0 || stopped; });
        --idle;
        if (timedOut) {
          --threads;
          auto self = live.find(std::this_thread::get_id());
          if (self != live.end()) {
            finished.push_back(std::move(self->second));
            live.erase(self);
          }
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
      me.job = ++begun;
      busy[self] = me;
      lock.unlock();
      // Not caught here: an exception that leaves a block reaches the terminate handler from its
      // throw, with the throwing frames still on the stack for the crash record.
      job();
      job = nullptr;  // destroy captures outside the lock
      lock.lock();
      busy.erase(self);
      if (--running == 0 && queued == 0) quiet.notify_all();
    }
  }

  bool isIdleLocked() const { return queued == 0 && running == 0; }
};

WorkerPool::WorkerPool() : impl_(new Impl) {}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: queues may still hand it work while static objects are destroyed (it then
  // keeps the work without running it, see stop()).
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

void WorkerPool::submit(DispatchQoS qos, std::function<void()> job, Start start) {
  std::vector<std::thread> finished;
  bool wakeIdle = false, wakeMonitor = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->jobs[levelOf(qos)].push_back(std::move(job));
    ++impl_->queued;
    if (impl_->stopped) return;
    finished.swap(impl_->finished);
    if (!impl_->starvedLocked()) {
      wakeIdle = true;
    } else if (start == Start::now || impl_->threads == 0) {
      impl_->addWorkerLocked();
    } else {
      if (!impl_->monitor.joinable()) impl_->monitor = std::thread([impl = impl_] { impl->monitorLoop(); });
      wakeMonitor = true;
    }
  }
  // Woken once the lock is free, so that the worker does not wake only to wait for it.
  if (wakeIdle) impl_->wake.notify_one();
  if (wakeMonitor) impl_->lookAgain.notify_one();
  for (auto& thread : finished) {
    // A leaving worker's own thread-local destructors may dispatch: it cannot join itself.
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }
}

bool WorkerPool::waitUntilIdle(double seconds) {
  std::unique_lock lock(impl_->mutex);
  const uint64_t seen = impl_->interrupts;
  ++impl_->idleWaiters;
  impl_->quiet.wait_for(lock, std::chrono::duration<double>(seconds),
                        [&] { return impl_->isIdleLocked() || impl_->interrupts != seen; });
  --impl_->idleWaiters;
  return impl_->isIdleLocked();
}

void WorkerPool::interruptWait() {
  // Nearly every call finds nobody waiting: it then costs a load, not the lock.
  if (impl_->idleWaiters.load() == 0) return;
  std::lock_guard lock(impl_->mutex);
  ++impl_->interrupts;
  impl_->quiet.notify_all();
}

bool WorkerPool::isIdle() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->isIdleLocked();
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    impl_->wake.notify_all();
    impl_->lookAgain.notify_all();
    if (impl_->monitor.joinable()) threads.push_back(std::move(impl_->monitor));
    for (auto& [id, thread] : impl_->live) threads.push_back(std::move(thread));
    impl_->live.clear();
    for (auto& thread : impl_->finished) threads.push_back(std::move(thread));
    impl_->finished.clear();
  }
  // A worker still running a block finishes it and whatever is queued before it leaves.
  for (auto& thread : threads) thread.join();
}

size_t WorkerPool::threadCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}
