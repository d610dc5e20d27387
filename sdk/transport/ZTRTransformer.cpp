// The transformer: event transformations and storage writes on one serial queue.
#include "sdk/transport/ZTRTransformer.h"

#include <atomic>

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/transport/ZTRApplication.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTREventTransformer.h"
#include "sdk/transport/ZTRRegistrar.h"

std::shared_ptr<ZTRTransformer> ZTRTransformer::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = new std::shared_ptr<ZTRTransformer>(std::make_shared<ZTRTransformer>());
  return *shared;
}

ZTRTransformer::ZTRTransformer(std::shared_ptr<ZTRApplicationProtocol> application,
                               std::shared_ptr<ZTRRegistrar> registrar)
    : eventWritingQueue_(DispatchQueue::create("com.zoderi.ZTRTransformer")),
      application_(application ? std::move(application) : ZTRApplication::sharedApplication()),
      registrar_(registrar ? std::move(registrar) : ZTRRegistrar::sharedInstance()) {}

void ZTRTransformer::transformEvent(std::shared_ptr<ZTREvent> event,
                                    const std::vector<std::shared_ptr<ZTREventTransformer>>& transformers,
                                    ZTRStoreCompletion completion) {
  std::weak_ptr<ZTRApplicationProtocol> weakApplication = application_;
  // Shared between the completion wrapper and the expiration handler; whoever ends the task first
  // marks it invalid, so it is ended once.
  auto taskID = std::make_shared<std::atomic<ZTRBackgroundIdentifier>>(ZTRBackgroundIdentifierInvalid);
  taskID->store(application_->beginBackgroundTaskWithName("ZTRTransformer", [weakApplication, taskID] {
    if (auto application = weakApplication.lock()) application->endBackgroundTask(taskID->exchange(0));
  }));

  // The producer hears exactly once, whatever a storage does with the wrapper.
  auto called = std::make_shared<std::atomic<bool>>(false);
  auto wrapper = [completion = std::move(completion), weakApplication, taskID,
                  called](bool wasWritten, const std::optional<Error>& error) {
    if (called->exchange(true)) return;
    if (completion) completion(wasWritten, error);
    ZTRBackgroundIdentifier identifier = taskID->exchange(ZTRBackgroundIdentifierInvalid);
    if (identifier != ZTRBackgroundIdentifierInvalid) {
      if (auto application = weakApplication.lock()) application->endBackgroundTask(identifier);
    } else {
      ZTRLogMessage(kZTRMCDebugLog, ZTRLoggingLevelWarnings,
                    "Attempted to cancel invalid background task in ZTRTransformer.");
    }
  };

  auto registrar = registrar_;
  eventWritingQueue_->async([event, transformers, wrapper, registrar] {
    ZTRTarget target = event ? event->target() : 0;
    auto transformed = event;
    for (const auto& transformer : transformers) {
      if (!transformer || !transformer->respondsToTransformZTREvent()) {
        ZTRLogMessage(kZTRMCTransformerDoesntImplementTransform, ZTRLoggingLevelErrors,
                      "Transformer doesn't implement transformZTREvent: %p", static_cast<void*>(transformer.get()));
        wrapper(false, std::nullopt);
        return;
      }
      ZTRLogDebug("Applying a transformer to event %p", static_cast<void*>(transformed.get()));
      transformed = transformer->transformZTREvent(transformed);
      if (!transformed) {
        wrapper(false, std::nullopt);
        return;
      }
    }
    auto storages = registrar->targetToStorage();
    auto storage = storages.find(target);
    if (storage == storages.end() || !storage->second) {
      // Nothing stores this target: the event is dropped, and the producer is told so at once
      // rather than left waiting (and the background task held) until expiry.
      ZTRLogMessage(kZTRMCEncodingError, ZTRLoggingLevelErrors, "No storage is registered for target %ld", target);
      wrapper(false, Error(kZTRTransformerErrorDomain, kZTRTransformerErrorNoStorage,
                           Value::Dictionary{{kLocalizedFailureReasonErrorKey,
                                              "No storage is registered for target " + std::to_string(target)}}));
      return;
    }
    storage->second->storeEvent(transformed, wrapper);
  });
}
