// Lets concurrent callers of one operation share its pending promise.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "sdk/foundation/promises/RIDUduzuvu.h"

class ZUVOdazeruveruroSingleOperationPromiseCache {
 public:
  using NewOperationHandler = std::function<RIDUduzuvu::Ptr()>;

  // Raises kInvalidArgumentException without a handler.
  explicit ZUVOdazeruveruroSingleOperationPromiseCache(NewOperationHandler newOperationHandler);

  // The pending promise, or a new one from the handler, held until its observers have run.
  RIDUduzuvu::Ptr getExistingPendingOrCreateNewPromise();
  RIDUduzuvu::Ptr getExistingPendingPromise() const;

 private:
  struct Slot {
    std::mutex mutex;
    RIDUduzuvu::Ptr pendingPromise;
  };
  const NewOperationHandler newOperationHandler_;
  const std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};
