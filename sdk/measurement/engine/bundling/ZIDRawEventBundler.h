// Bundling of stored raw events: one call makes at most one measurement bundle for the upload
// queue from the oldest raw events that share a metadata record, one clock hour and the bundle
// limits, after the bundling-time rules (blocklist, engagement, conversion and realtime daily
// limits, purchase validation, consent transitions), aggregates, audiences and sampling.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"

class ZIDDailyCounts;
class ZIDEvent;
class ZIDEventRoadContext;
class ZIDEventSampler;
class ZIDRawEventData;
class ZMPBMeasurementBundle;

bool ZIDContainsRealtimeEvent(const std::vector<std::shared_ptr<ZIDEvent>>& events);
// Deletes the raw events up to the row and, when none of the fingerprint is left, its metadata.
bool ZIDDeleteBundledRawEvents(ZIDDatabase& database, int64_t rowID, int64_t fingerprint);

// The walk state of the row filter: consecutive rows of one clock hour within the bundle limits.
class ZIDBundleRawEventFilter {
 public:
  ZIDBundleRawEventFilter(ZIDDatabase& database, int64_t maxEventsPerBundle, int64_t maxSizeBytes)
      : database_(database), maxEvents_(maxEventsPerBundle), maxSize_(maxSizeBytes) {}
  bool operator()(int64_t index, const ZIDRecord& row);

 private:
  ZIDDatabase& database_;
  int64_t maxEvents_;
  int64_t maxSize_;
  int64_t hour_ = -1;
  int64_t lastRowID_ = -1;
  int64_t totalSize_ = 0;
};

class ZIDRawEventBundler {
 public:
  // The context is not owned and must outlive the bundler; the sampler may be null (no sampling).
  ZIDRawEventBundler(ZIDEventRoadContext& context, std::shared_ptr<ZIDEventSampler> sampler);

  // YES when a bundle was queued or rows were consumed; NO ends the caller's bundling loop.
  bool bundleRawEvents();

  std::optional<std::vector<std::shared_ptr<ZIDRawEventData>>> rawEventsWithMetadataFingerprint(int64_t fingerprint);
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processRawEvents(const std::vector<std::shared_ptr<ZIDRawEventData>>& rows, int64_t fingerprint);
  std::shared_ptr<ZIDEvent> internalEventFromPublicEvent(const std::shared_ptr<ZIDEvent>& event);
  bool checkConversion(ZIDEvent& event, ZIDDailyCounts& counts);
  bool checkRealtime(ZIDEvent& event, ZIDDailyCounts& counts);
  std::shared_ptr<ZIDEvent> validatePurchaseEvent(const std::shared_ptr<ZIDEvent>& event);
  void evaluationTimeFromRawEvents(const std::vector<std::shared_ptr<ZIDRawEventData>>& rows,
                                   ZMPBMeasurementBundle& bundle);
  void handleAnalyticsStorageConsentTransitions(const ZMPBMeasurementBundle& record);
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  eventsAfterUpdatingEventAggregates(const std::vector<std::shared_ptr<ZIDEvent>>& events,
                                     bool allowEventFilterEvaluation);
  bool updateAppMetadataForBundle(ZMPBMeasurementBundle& bundle, double start, double end);
  bool updateUserEngagement(int64_t milliseconds, ZMPBMeasurementBundle& bundle, bool sessionScoped);
  void addBundleMetadataIntoBundle(ZMPBMeasurementBundle& bundle, double start, double end);

 private:
  bool bundleInTransaction(ZIDDatabase& database, bool& made);
  // As rawEventsWithMetadataFingerprint; nullopt with refusedFirstRow set when the oldest row of
  // the fingerprint cannot go into any bundle.
  std::optional<std::vector<std::shared_ptr<ZIDRawEventData>>>
  rawEventsWithMetadataFingerprintRefusing(int64_t fingerprint, std::optional<int64_t>& refusedFirstRow);
  int32_t currentDay();

  ZIDEventRoadContext& context_;  // unretained: the engine owns the bundler
  std::shared_ptr<ZIDEventSampler> sampler_;
};
