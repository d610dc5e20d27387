// The facade's process-wide state, shared by its start-up and intake halves (not a public header).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/measurement/model/facade/ZIDAnalytics.h"

class DispatchQueue;
class UserDefaults;

struct ZIDAnalyticsState {
  static ZIDAnalyticsState& shared();

  std::shared_ptr<DispatchQueue> operationQueue();
  std::shared_ptr<DispatchQueue> serialQueue();
  // The same, made when first asked for, with `mutex` held by the caller.
  const std::shared_ptr<DispatchQueue>& operationQueueLocked();
  const std::shared_ptr<DispatchQueue>& serialQueueLocked();
  // Queues an operation in call order (ZIDAnalytics::queueOperationWithBlock); when it went straight
  // to the serial queue, answers the serial queue's submission count right after it.
  std::optional<uint64_t> queueOperation(std::function<void()> block);
  // Whether an operation queued now would go straight to the serial queue and land right behind
  // the block after which its submission count was `submissions`: nothing was queued in between,
  // on either queue.
  bool directlyBehind(uint64_t submissions);

  std::mutex mutex;  // the fields up to `configuration`
  double loadTimestamp = 0;
  std::shared_ptr<DispatchQueue> opQueue;
  bool opQueueSuspended = false;
  // Operations handed to the operation queue that have not yet moved on to the serial queue (or
  // been dropped).
  size_t operationsInFlight = 0;
  std::shared_ptr<DispatchQueue> serial;
  std::shared_ptr<UserDefaults> defaults;
  bool started = false;
  std::shared_ptr<const void> configuration;

  // Held while an event is time-stamped and queued: timestamps rise in the order of the queue. It
  // also guards the facade's batch of events on their way to the engine (the intake's).
  std::mutex timestampLock;

  std::atomic<uint64_t> generation{0};
  std::atomic<bool> collectionDeactivated{false};
  std::atomic<bool> analyticsEnabled{false};

  // Serial queue only.
  ZIDLogEventInterceptor interceptor;
  // Replaced, never changed in place: an event's delivery holds the map it started with, so that a
  // listener may add or remove listeners, and no event copies it.
  // One of the two kinds each.
  struct Listener {
    ZIDLogEventListener each;
    ZIDLogEventBatchListener batch;
  };
  using Listeners = std::map<ZIDLogEventListenerToken, Listener>;
  std::optional<std::shared_ptr<const Listeners>> listeners;
  std::atomic<ZIDLogEventListenerToken> nextListenerToken{1};
  std::function<void(const std::string&)> openURLListener;
};
