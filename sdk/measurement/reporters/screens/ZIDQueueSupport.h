// Runs work on a serial queue and waits for it; already on that queue, runs it in place.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

inline void ZIDSyncOnQueue(const std::shared_ptr<DispatchQueue>& queue, const std::function<void()>& work) {
  if (queue->isCurrent()) {
    work();
  } else {
    queue->sync(work);
  }
}
