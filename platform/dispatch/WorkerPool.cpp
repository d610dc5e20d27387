// The growing thread pool behind global queues and queue drains.
#include "platform/dispatch/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/kernel/ThreadCrashSupport.h"

namespace {
constexpr size_t kMaxThreads = 512;
constexpr auto kIdleExit = std::chrono::seconds(20);
constexpr int kLevels = 5;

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

  void workerLoop() {
    ThreadCrashSupportPrepareCurrentThread();
    std::unique_lock lock(mutex);
    for (;;) {
      while (queued == 0) {
        ++idle;
        bool timedOut = !wake.wait_for(lock, kIdleExit, [&] { return queued > 0; });
        --idle;
        if (timedOut) {
          --threads;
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
      lock.unlock();
      // Not caught here: an exception that leaves a block reaches the terminate handler from its
      // throw, with the throwing frames still on the stack for the crash record.
      job();
      job = nullptr;  // destroy captures outside the lock
      lock.lock();
    }
  }
};

WorkerPool::WorkerPool() : impl_(new Impl) {}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: detached workers may still run while the process exits.
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

void WorkerPool::submit(DispatchQoS qos, std::function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  impl_->jobs[levelOf(qos)].push_back(std::move(job));
  ++impl_->queued;
  if (impl_->queued > impl_->idle && impl_->threads < kMaxThreads) {
    ++impl_->threads;
    std::thread([impl = impl_] { impl->workerLoop(); }).detach();
  } else {
    impl_->wake.notify_one();
  }
}

size_t WorkerPool::threadCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}
