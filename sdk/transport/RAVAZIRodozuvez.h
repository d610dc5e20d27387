// A producer's handle on the event transport: its log source, transformers and backend target.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/transport/ZTRStorageProtocol.h"
#include "sdk/transport/ZTRTarget.h"

// Declares the object a producer keeps for making and sending events to one backend target. The
// mapping ID, transformer list and target are fixed at construction and have only getters, while
// the transformer that receives the events can be replaced. Events come from the two
// eventForTransport methods and go back through one of the two send methods, which share a private
// path.
class ZTREvent;
class ZTREventTransformer;
class ZTRProductData;
class ZTRTransformer;

class RAVAZIRodozuvez {
 public:
  using Transformers = std::vector<std::shared_ptr<ZTREventTransformer>>;

  // nullptr when the mapping ID is empty or the target is below 1.
  static std::shared_ptr<RAVAZIRodozuvez> initWithMappingID(const std::string& mappingID, Transformers transformers,
                                                            ZTRTarget target);
  // Public because std::make_shared needs it; the checks on the mapping ID and target are in
  // initWithMappingID, so a direct call bypasses them.
  RAVAZIRodozuvez(std::string mappingID, Transformers transformers, ZTRTarget target);

  const std::string& mappingID() const { return mappingID_; }
  const Transformers& transformers() const { return transformers_; }
  ZTRTarget target() const { return target_; }
  const std::shared_ptr<ZTRTransformer>& transformerInstance() const { return transformerInstance_; }
  // Replaces the shared transformer taken at construction; sends read this pointer without a lock,
  // so set it before other threads send.
  void setTransformerInstance(std::shared_ptr<ZTRTransformer> transformer) {
    transformerInstance_ = std::move(transformer);
  }

  std::shared_ptr<ZTREvent> eventForTransport() const;
  std::shared_ptr<ZTREvent> eventForTransportWithProductData(std::shared_ptr<ZTRProductData> productData) const;

  void sendTelemetryEvent(const std::shared_ptr<ZTREvent>& event, ZTRStoreCompletion completion = nullptr);
  void sendDataEvent(const std::shared_ptr<ZTREvent>& event, ZTRStoreCompletion completion = nullptr);

 private:
  void sendEvent(const std::shared_ptr<ZTREvent>& event, ZTRStoreCompletion completion);

  std::string mappingID_;
  Transformers transformers_;
  ZTRTarget target_;
  std::shared_ptr<ZTRTransformer> transformerInstance_;
};
