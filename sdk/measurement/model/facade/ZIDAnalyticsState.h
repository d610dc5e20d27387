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

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"

class UserDefaults;
class ZIDEventJournalWriter;

struct ZIDAnalyticsState {
  static ZIDAnalyticsState& shared();

  std::shared_ptr<DispatchQueue> operationQueue();
  std::shared_ptr<DispatchQueue> serialQueue();
  // The same, made when first asked for, with `mutex` held by the caller.
  const std::shared_ptr<DispatchQueue>& operationQueueLocked();
  const std::shared_ptr<DispatchQueue>& serialQueueLocked();
  // Where an operation that went straight to the serial queue landed: the queue (the state's own,
  // kept for the process), its submission count right after the operation, and the count of route
  // changes then.
  struct DirectTurn {
    const DispatchQueue* queue = nullptr;
    uint64_t submissions = 0;
    uint64_t routeChanges = 0;
  };
  // Queues an operation in call order (ZIDAnalytics::queueOperationWithBlock); answers where it
  // landed when it went straight to the serial queue.
  std::optional<DirectTurn> queueOperation(std::function<void()> block);
  // Whether an operation queued now would go straight to the serial queue and land right behind
  // the one of `turn`: nothing was queued in between, on either queue. Takes no lock (asked for
  // every logged event): the route's state cannot have changed while its count stayed the same.
  bool directlyBehind(const DirectTurn& turn) const {
    return routeChanges.load(std::memory_order_acquire) == turn.routeChanges &&
           turn.queue->submissionCount() == turn.submissions;
  }
  // Counts, under `mutex`, every change that can stop an operation from going straight to the
  // serial queue: the operation queue made, suspended or dropped, an operation handed to it.
  void routeChangedLocked() { routeChanges.fetch_add(1, std::memory_order_release); }

  std::mutex mutex;  // the fields up to `configuration`
  double loadTimestamp = 0;
  std::shared_ptr<DispatchQueue> opQueue;
  bool opQueueSuspended = false;
  // Operations handed to the operation queue that have not yet moved on to the serial queue (or
  // been dropped).
  size_t operationsInFlight = 0;
  std::shared_ptr<DispatchQueue> serial;
  std::atomic<uint64_t> routeChanges{0};
  std::shared_ptr<UserDefaults> defaults;
  bool started = false;
  std::shared_ptr<const void> configuration;

  // Held while an event is time-stamped and queued: timestamps rise in the order of the queue. It
  // also guards the facade's batch of events on their way to the engine (the intake's).
  std::mutex timestampLock;
  // Guarded by timestampLock: the journal the calls number their accepted events in (the engine's,
  // once its store is open), and whether an interceptor may take the events now queued (set by
  // the call that sets one, cleared by the serial queue once the last call removed it): an event
  // an interceptor may be handed is not journaled, since a later start could not hand it to it.
  std::shared_ptr<ZIDEventJournalWriter> journal;
  bool interceptorMayBeSet = false;
  uint64_t interceptorCalls = 0;
  // Whether there is a journal: a call encodes its event for it before it takes the lock.
  std::atomic<bool> journaling{false};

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
