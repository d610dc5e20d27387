// One pending promise per operation.
#include "sdk/core/installations/ZUVOdazeruveruroSingleOperationPromiseCache.h"

#include "platform/foundation/Exception.h"

// Shares one running operation among concurrent callers: the first call starts it through the
// handler, and later calls get the same promise until a clearing observer empties the slot. The
// slot sits in its own shared block, so an observer that runs after the cache is gone finds no
// slot and returns.
ZUVOdazeruveruroSingleOperationPromiseCache::ZUVOdazeruveruroSingleOperationPromiseCache(
    NewOperationHandler newOperationHandler)
    : newOperationHandler_(std::move(newOperationHandler)) {
  if (!newOperationHandler_) Exception::raise(kInvalidArgumentException, "`newOperationHandler` must not be `nil`.");
}

RIDUduzuvu::Ptr ZUVOdazeruveruroSingleOperationPromiseCache::getExistingPendingOrCreateNewPromise() {
  // The handler runs under this lock, so two callers cannot both start an operation. It must not
  // call back into this cache on the same thread, because std::mutex is not recursive.
  std::lock_guard lock(slot_->mutex);
  if (slot_->pendingPromise) return slot_->pendingPromise;
  RIDUduzuvu::Ptr promise = newOperationHandler_();
  slot_->pendingPromise = promise;
  std::weak_ptr<Slot> weakSlot = slot_;
  std::weak_ptr<RIDUduzuvu> weakPromise = promise;
  auto clear = [weakSlot, weakPromise] {
    auto slot = weakSlot.lock();
    if (!slot) return;
    std::lock_guard clearLock(slot->mutex);
    // Only this operation's promise is cleared, never a later one.
    if (slot->pendingPromise == weakPromise.lock()) slot->pendingPromise = nullptr;
  };
  promise->observeOnQueue(
      RIDUduzuvu::defaultDispatchQueue(), [clear](const Value&) { clear(); },
      [clear](const RIDUduzuvu::ErrorPtr&) { clear(); });
  return promise;
}

RIDUduzuvu::Ptr ZUVOdazeruveruroSingleOperationPromiseCache::getExistingPendingPromise() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->pendingPromise;
}
