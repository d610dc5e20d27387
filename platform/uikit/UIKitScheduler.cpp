// Deferred UIKit work on the main queue, with a ledger of what is still to run.
#include "platform/uikit/UIKitScheduler.h"

#include <map>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"

namespace {
// Queues closures on the main dispatch queue and keeps a mutex-guarded ledger entry for each until
// it starts or is cancelled. A closure runs only if its entry is still there, so cancelling just
// erases the entry. The pending count and next due time are read from the same entries.
struct Ledger {
  std::mutex mutex;
  uint64_t nextId = 1;
  std::map<uint64_t, std::pair<double, bool>> pending;  // id -> due time, settles
};
Ledger& ledger() {
  static Ledger l;
  return l;
}
}  // namespace

double UIKitScheduler::now() { return Clock::uptime(); }

uint64_t UIKitScheduler::after(double delay, std::function<void()> work, bool settles) {
  if (delay < 0) delay = 0;
  auto& l = ledger();
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    id = l.nextId++;
    l.pending[id] = {now() + delay, settles};
  }
  auto run = [id, work = std::move(work)] {
    {
      auto& l = ledger();
      std::lock_guard<std::mutex> lock(l.mutex);
      if (l.pending.erase(id) == 0) return;  // cancelled
    }
    // The lock is released by now, so work may itself call after() or cancel() without deadlocking
    // on the mutex.
    work();
  };
  if (delay == 0) DispatchQueue::main()->async(std::move(run));
  else DispatchQueue::main()->after(delay, std::move(run));
  return id;
}

void UIKitScheduler::cancel(uint64_t id) {
  auto& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.pending.erase(id);
}

size_t UIKitScheduler::pendingCount() {
  auto& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  size_t n = 0;
  for (auto& [id, item] : l.pending) n += item.second;
  return n;
}

double UIKitScheduler::nextDueTime() {
  auto& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  double best = -1;
  for (auto& [id, item] : l.pending) {
    // With settling entries due at 7 and 9 and a non-settling one at 5, the result is 7.
    if (item.second && (best < 0 || item.first < best)) best = item.first;
  }
  return best;
}

size_t UIKitScheduler::runOnce() { return RunLoop::main().runOnce(); }
