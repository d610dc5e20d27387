// The shared metric manager and its subscribers.
#include "platform/metrickit/MetricKit.h"

#include <algorithm>

// Keeps one process-wide list of weakly held subscribers behind a mutex and hands diagnostic
// payloads to those still alive.
std::shared_ptr<MXMetricManager> MXMetricManager::sharedManager() {
  static std::shared_ptr<MXMetricManager> manager = std::make_shared<MXMetricManager>();
  return manager;
}

void MXMetricManager::addSubscriber(const std::shared_ptr<MXMetricManagerSubscriber>& subscriber) {
  if (!subscriber) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicates are not checked: a subscriber added twice is called twice per delivery, and one
  // removal drops both entries.
  subscribers_.push_back(subscriber);
}

void MXMetricManager::removeSubscriber(const std::shared_ptr<MXMetricManagerSubscriber>& subscriber) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                    [&](const auto& weak) {
                                      auto live = weak.lock();
                                      // Also sweeps out entries whose subscriber is gone; delivery
                                      // and counting merely skip them.
                                      return !live || live == subscriber;
                                    }),
                     subscribers_.end());
}

void MXMetricManager::deliverDiagnosticPayloads(const std::vector<std::shared_ptr<MXDiagnosticPayload>>& payloads) {
  // Strong references keep the subscribers alive during the calls, which run after the lock is
  // released so that a subscriber can add or remove itself without deadlocking. One removed by
  // another thread meanwhile still gets this delivery.
  std::vector<std::shared_ptr<MXMetricManagerSubscriber>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& weak : subscribers_) {
      if (auto subscriber = weak.lock()) live.push_back(subscriber);
    }
  }
  for (const auto& subscriber : live) subscriber->didReceiveDiagnosticPayloads(payloads);
}

size_t MXMetricManager::subscriberCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& weak : subscribers_) count += weak.expired() ? 0 : 1;
  return count;
}
