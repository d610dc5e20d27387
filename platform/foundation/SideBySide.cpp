// Work spread over the worker pool's helpers, or done by the caller alone.
#include "platform/foundation/SideBySide.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

std::atomic<SideBySide::HelperStarter> gStarter{nullptr};

// What the caller and its helpers share. A helper may begin after the caller has returned, so it
// holds its own reference; it then finds every i taken and never calls work, whose captures belong
// to the caller.
struct Shared {
  Shared(size_t count, std::function<void(size_t)> work) : count(count), work(std::move(work)) {}
  const size_t count;
  const std::function<void(size_t)> work;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable allDone;
  size_t done = 0;

  void run() {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      work(i);
      std::lock_guard lock(mutex);
      if (++done == count) allDone.notify_all();
    }
  }
};

}  // namespace

void SideBySide::setHelperStarter(HelperStarter starter) { gStarter.store(starter); }

void SideBySide::forEach(size_t count, size_t helpers, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  auto shared = std::make_shared<Shared>(count, work);
  if (HelperStarter start = gStarter.load())
    for (size_t k = 0; k < helpers && k + 1 < count; ++k)
      if (!start([shared] { shared->run(); })) break;
  shared->run();
  // Every i is taken; those a helper took are under way on it. The lock publishes their results.
  std::unique_lock lock(shared->mutex);
  shared->allDone.wait(lock, [&] { return shared->done == count; });
}
