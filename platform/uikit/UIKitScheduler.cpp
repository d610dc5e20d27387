// Deferred UIKit work on the main queue, with a ledger of what is still to run.
#include "platform/uikit/UIKitScheduler.h"

#include <map>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"

namespace {
struct Ledger {
  std::mutex mutex;
  uint64_t nextId = 1;
  std::map<uint64_t, double> pending;  // id -> due time
};
Ledger& ledger() {
  static Ledger l;
  return l;
}
}  // namespace

double UIKitScheduler::now() { return Clock::uptime(); }

uint64_t UIKitScheduler::after(double delay, std::function<void()> work) {
  if (delay < 0) delay = 0;
  auto& l = ledger();
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    id = l.nextId++;
    l.pending[id] = now() + delay;
  }
  auto run = [id, work = std::move(work)] {
    {
      auto& l = ledger();
      std::lock_guard<std::mutex> lock(l.mutex);
      if (l.pending.erase(id) == 0) return;  // cancelled
    }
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
  return l.pending.size();
}

double UIKitScheduler::nextDueTime() {
  auto& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  double best = -1;
  for (auto& [id, due] : l.pending) if (best < 0 || due < best) best = due;
  return best;
}

size_t UIKitScheduler::runOnce() { return RunLoop::main().runOnce(); }
