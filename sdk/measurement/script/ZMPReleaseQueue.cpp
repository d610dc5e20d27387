// The per-thread release loop.
#include "sdk/measurement/script/ZMPReleaseQueue.h"

#include <vector>

#include "sdk/measurement/script/ZMPObjectManager.h"

namespace {
// Set once this thread's queue has been destroyed (thread exit): later releases free directly.
thread_local bool queueGone = false;

struct PendingReleases {
  std::vector<std::shared_ptr<void>> objects;
  bool draining = false;
  ~PendingReleases() { queueGone = true; }
};
thread_local PendingReleases pending;
}  // namespace

void ZMPReleaseQueue::enqueue(std::shared_ptr<void>&& object) {
  if (queueGone) {
    object.reset();
    return;
  }
  pending.objects.push_back(std::move(object));
  if (pending.draining) return;
  pending.draining = true;
  // A run evaluating on this thread bounds the freeing: past its time, the rest is put off.
  ZMPObjectManager* manager = ZMPObjectManager::active();
  while (!pending.objects.empty()) {
    if (manager && !manager->mayReleaseNow()) {
      manager->deferReleases(pending.objects);
      break;
    }
    std::shared_ptr<void> next = std::move(pending.objects.back());
    pending.objects.pop_back();
    next.reset();  // may enqueue more
  }
  pending.draining = false;
}
