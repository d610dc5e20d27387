// The producer-facing transport: makes events, stamps copies and hands them to the transformer.
#include "sdk/transport/RAVAZIRodozuvez.h"

#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRTransformer.h"

// Turns a producer's events into stamped copies and passes them to a transformer. The factory
// refuses an empty mapping ID or a target below 1, and the object it returns makes events that
// carry both values. Both send methods end in sendEvent, which copies the event, sets a clock
// snapshot on the copy and hands it over with the transformer list and the completion.
std::shared_ptr<RAVAZIRodozuvez> RAVAZIRodozuvez::initWithMappingID(const std::string& mappingID,
                                                                    Transformers transformers, ZTRTarget target) {
  if (mappingID.empty() || target < 1) return nullptr;
  auto transport = std::make_shared<RAVAZIRodozuvez>(mappingID, std::move(transformers), target);
  ZTRLogDebug("Transport object created. mappingID:%s transformers:%zu target:%ld", mappingID.c_str(),
              transport->transformers_.size(), target);
  return transport;
}

RAVAZIRodozuvez::RAVAZIRodozuvez(std::string mappingID, Transformers transformers, ZTRTarget target)
    : mappingID_(std::move(mappingID)), transformers_(std::move(transformers)), target_(target),
      transformerInstance_(ZTRTransformer::sharedInstance()) {}

std::shared_ptr<ZTREvent> RAVAZIRodozuvez::eventForTransport() const {
  return ZTREvent::initWithMappingIDTarget(mappingID_, target_);
}

std::shared_ptr<ZTREvent>
RAVAZIRodozuvez::eventForTransportWithProductData(std::shared_ptr<ZTRProductData> productData) const {
  return ZTREvent::initWithMappingIDProductDataTarget(mappingID_, std::move(productData), target_);
}

void RAVAZIRodozuvez::sendTelemetryEvent(const std::shared_ptr<ZTREvent>& event, ZTRStoreCompletion completion) {
  // The tier is set on the caller's own event before the copy is made, so it is still there after
  // the call; sendDataEvent leaves the tier as the caller set it.
  if (event) event->setQosTier(kZTREventQoSTelemetry);
  sendEvent(event, std::move(completion));
}

void RAVAZIRodozuvez::sendDataEvent(const std::shared_ptr<ZTREvent>& event, ZTRStoreCompletion completion) {
  sendEvent(event, std::move(completion));
}

void RAVAZIRodozuvez::sendEvent(const std::shared_ptr<ZTREvent>& event, ZTRStoreCompletion completion) {
  // A null event reaches no transformer: the completion, if there is one, runs at once on the
  // calling thread with false and no error.
  if (!event) {
    if (completion) completion(false, std::nullopt);
    return;
  }
  auto copy = event->copy();
  copy->setClockSnapshot(ZTRClock::snapshot());
  transformerInstance_->transformEvent(copy, transformers_, std::move(completion));
}
