// The process-wide transformer: runs producers' transformers over sent events and stores the
// results, in order, on one serial queue under a background task.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/transport/ZTRLifecycleProtocol.h"
#include "sdk/transport/ZTRStorageProtocol.h"

class DispatchQueue;
class ZTRApplicationProtocol;
class ZTREvent;
class ZTREventTransformer;
class ZTRRegistrar;

// The error a send completes with when no storage is registered for the event's target.
inline constexpr const char* kZTRTransformerErrorDomain = "ZTRTransformer";
inline constexpr int64_t kZTRTransformerErrorNoStorage = -1;

class ZTRTransformer : public ZTRLifecycleProtocol {
 public:
  static std::shared_ptr<ZTRTransformer> sharedInstance();

  // The shared ZTRApplication unless another application is given; the registrar is the shared one
  // unless another is given.
  explicit ZTRTransformer(std::shared_ptr<ZTRApplicationProtocol> application = nullptr,
                          std::shared_ptr<ZTRRegistrar> registrar = nullptr);

  // Returns at once; the completion runs exactly once, when the event was stored or dropped (an
  // event for a target without storage is dropped with the ZTRTransformer error), on any queue.
  void transformEvent(std::shared_ptr<ZTREvent> event,
                      const std::vector<std::shared_ptr<ZTREventTransformer>>& transformers,
                      ZTRStoreCompletion completion);

  const std::shared_ptr<DispatchQueue>& eventWritingQueue() const { return eventWritingQueue_; }
  const std::shared_ptr<ZTRApplicationProtocol>& application() const { return application_; }

 private:
  std::shared_ptr<DispatchQueue> eventWritingQueue_;
  std::shared_ptr<ZTRApplicationProtocol> application_;
  std::shared_ptr<ZTRRegistrar> registrar_;
};
