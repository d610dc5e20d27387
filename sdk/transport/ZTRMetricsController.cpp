// The metrics controller: counting drops, handing metrics to uploads and taking them back.
#include "sdk/transport/ZTRMetricsController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRLogSourceMetrics.h"
#include "sdk/transport/ZTRMetrics.h"
#include "sdk/transport/ZTRMetricsMetadata.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "sdk/transport/ZTRStorageMetadata.h"

namespace {
// Chained steps run off the main queue, so that metrics never wait for the application's loop.
RIDUduzuvu::Queue chainQueue() { return DispatchQueue::global(); }

// The handlers call this when no metadata came back; an absent error is printed as "(null)".
void logFetchError(const std::optional<Error>& error) {
  ZTRLogDebug("Error fetching metrics metadata: %s", error ? error->description().c_str() : "(null)");
}
}  // namespace

// The first call builds the controller on the shared flat-file storage. Initialising a local
// static is thread-safe, so concurrent first calls get the same object.
std::shared_ptr<ZTRMetricsController> ZTRMetricsController::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = new std::shared_ptr<ZTRMetricsController>(
      std::make_shared<ZTRMetricsController>(ZTRFlatFileStorage::sharedInstance()));
  return *shared;
}

void ZTRMetricsController::load() {
  auto registrar = ZTRRegistrar::sharedInstance();
  // Both targets get the same controller, so their drops are counted together in one store.
  registrar->registerMetricsController(sharedInstance(), kZTRTargetCSH);
  registrar->registerMetricsController(sharedInstance(), kZTRTargetFLL);
}

ZTRMetricsController::ZTRMetricsController(std::shared_ptr<ZTRStoragePromiseProtocol> storage)
    : storage_(std::move(storage)) {}

// Adds the drops to the stored counts and keeps the start of the window. With {A: {1: 2}} stored,
// one more "A" event dropped for reason 1 leaves {A: {1: 3}}. An empty list resolves at once
// without touching storage.
RIDUduzuvu::Ptr ZTRMetricsController::logEventsDroppedForReason(ZTREventDropReason reason, const ZTREventList& events) {
  if (events.empty()) return RIDUduzuvu::resolvedWith(Value());
  auto added = ZTRLogSourceMetrics::metricsWithEvents(events, reason);
  return storage_->fetchAndUpdateMetricsWithHandler(
      [added](const std::shared_ptr<ZTRMetricsMetadata>& fetched, const std::optional<Error>& error) {
        if (fetched) {
          return ZTRMetricsMetadata::metadataWithCollectionStartDate(
              fetched->collectionStartDate(),
              fetched->logSourceMetrics()->logSourceMetricsByMergingWithLogSourceMetrics(*added));
        }
        logFetchError(error);
        // With nothing to merge into, a new window starts now and holds just these drops.
        return ZTRMetricsMetadata::metadataWithCollectionStartDate(Date::now(), added);
      });
}

// Swaps the stored metadata for an empty window and turns the old one into ZTRMetrics. The shared
// cell kept carries the old metadata from the storage handler to the later steps. The last step
// dereferences it, so the validation that it was filled has to come first.
RIDUduzuvu::Ptr ZTRMetricsController::getAndResetMetrics() {
  auto kept = std::make_shared<std::shared_ptr<ZTRMetricsMetadata>>();
  auto storage = storage_;
  return storage_
      ->fetchAndUpdateMetricsWithHandler(
          [kept](const std::shared_ptr<ZTRMetricsMetadata>& fetched, const std::optional<Error>& error) {
            if (fetched) {
              *kept = fetched;
            } else {
              logFetchError(error);
            }
            // Returned on both branches, so a failed fetch also leaves a new, empty window in
            // storage.
            return ZTRMetricsMetadata::metadataWithCollectionStartDate(Date::now(), ZTRLogSourceMetrics::metrics());
          })
      ->onQueueValidate(chainQueue(), [kept](const Value&) { return *kept != nullptr; })
      ->onQueueThen(chainQueue(), [storage](const Value&) { return Value::object(storage->fetchStorageMetadata()); })
      ->onQueueThen(chainQueue(), [kept](const Value& storageMetadata) -> Value {
        auto figures = storageMetadata.asObject<ZTRStorageMetadata>();
        // Without storage figures the metrics are still built, with a cache size of 0 and the
        // default limit.
        if (!figures) figures = ZTRStorageMetadata::metadataWithCurrentCacheSize(0, kZTRFlatFileStorageSizeLimit);
        return Value::object(ZTRMetrics::metricsWithMetricsMetadata(**kept, *figures));
      });
}

// Takes back metrics that were handed out earlier. If they start at 100 with {A: {1: 2}} and the
// stored window starts at 200 with {A: {1: 1}}, the result starts at 100 with {A: {1: 3}}. If they
// start at 300, the stored metadata stays unchanged. Equal start dates are merged.
RIDUduzuvu::Ptr ZTRMetricsController::offerMetrics(const std::shared_ptr<ZTRMetrics>& metrics) {
  if (!metrics) return RIDUduzuvu::resolvedWith(Value());
  return storage_->fetchAndUpdateMetricsWithHandler(
      [metrics](const std::shared_ptr<ZTRMetricsMetadata>& fetched, const std::optional<Error>& error) {
        if (fetched) {
          // Metrics younger than the stored window were already counted there.
          if (metrics->collectionStartDate() > fetched->collectionStartDate()) return fetched;
          // Uses the offered start date, which is the earlier or equal one here, so the window
          // covers both sets of counts.
          return ZTRMetricsMetadata::metadataWithCollectionStartDate(
              metrics->collectionStartDate(),
              fetched->logSourceMetrics()->logSourceMetricsByMergingWithLogSourceMetrics(*metrics->logSourceMetrics()));
        }
        logFetchError(error);
        // With nothing stored, the offered metrics become the stored ones unless they start in the
        // future; in that case an empty window starts now.
        if (!(metrics->collectionStartDate() > Date::now())) {
          return ZTRMetricsMetadata::metadataWithCollectionStartDate(metrics->collectionStartDate(),
                                                                     metrics->logSourceMetrics());
        }
        return ZTRMetricsMetadata::metadataWithCollectionStartDate(Date::now(), ZTRLogSourceMetrics::metrics());
      });
}

// The returned promise is not kept, so the storage does not learn whether the count was saved.
void ZTRMetricsController::storageDidRemoveExpiredEvents(ZTRStorageProtocol&, const ZTREventList& events) {
  logEventsDroppedForReason(ZTREventDropReasonExpired, events);
}

// A null event still makes a list of one, so the storage update runs, but metricsWithEvents skips
// it and no count changes.
void ZTRMetricsController::storageDidDropEvent(ZTRStorageProtocol&, const std::shared_ptr<ZTREvent>& event) {
  logEventsDroppedForReason(ZTREventDropReasonSizeLimit, {event});
}
