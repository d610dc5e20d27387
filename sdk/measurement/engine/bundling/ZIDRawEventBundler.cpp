// Bundling of stored raw events into measurement bundles for the upload queue.
#include "sdk/measurement/engine/bundling/ZIDRawEventBundler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/pipeline/ZIDEventSampler.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudienceLeafFilterResult.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/ZIDErrorGuards.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Turns stored raw events into one measurement bundle per call, inside a single database
// transaction. A row filter picks a run of rows sharing a metadata record. The events then pass
// the bundling rules, the aggregate update and sampling, and the metadata record itself becomes
// the bundle, which is inserted before its source rows are deleted. Order matters throughout:
// counters, aggregates and engagement totals are stored as the steps run, so a failing step
// returns false to the transaction. Second-based timestamps become milliseconds with the fraction
// cut off, so 1.2345 gives 1234.
int64_t millis(double seconds) { return static_cast<int64_t>(seconds * 1000); }

// Gives -1 when the row has no numeric "rowid". The caller accepts a refused row for deletion just
// when its ID is 0 or more, so such a row is never deleted by a made-up ID.
int64_t rowIDOf(const ZIDRecord& row) {
  const Value* found = row.find("rowid");
  return found && found->isNumber() ? found->integerValue() : -1;
}

// A user property that reads back as a name and a value. One whose text is not UTF-8 (which a store
// written by an earlier version may hold) reads as neither text nor a number.
bool isReadableUserProperty(const ZMPBUserAttribute& property) {
  if (!ZMPBGetString(&property, ZMPBUserAttribute::name)) return false;
  // A property with its string field set is judged by that text alone: if the text cannot be read,
  // a number beside it does not rescue the property.
  if (ZMPBHasField(&property, ZMPBUserAttribute::string_value)) {
    return ZMPBGetString(&property, ZMPBUserAttribute::string_value).has_value();
  }
  return ZMPBHasField(&property, ZMPBUserAttribute::double_value) ||
         ZMPBHasField(&property, ZMPBUserAttribute::int_value);
}

// Leaves the bundle's unreadable user properties out: the property is lost, not the bundle and every
// one after it.
void dropUnreadableUserProperties(ZMPBMeasurementBundle& bundle) {
  auto properties = ZMPBGetMessageArray<ZMPBUserAttribute>(&bundle, ZMPBMeasurementBundle::user_attributes);
  if (!properties) return;
  const size_t before = properties->size();
  // Null entries are removed together with the unreadable ones, so code that later dereferences
  // the bundle's properties meets none that came from this list.
  std::erase_if(*properties, [](const auto& property) { return !property || !isReadableUserProperty(*property); });
  // The array is written back just when something was removed: with 5 properties of which 2 are
  // unreadable, the count logged is 2 and 3 are stored.
  if (properties->size() == before) return;
  ZIDMonitorLog(4, 23109, "Rejected user property that cannot be read. Count",
                {std::to_string(before - properties->size())});
  ZMPBSetMessageArray(&bundle, ZMPBMeasurementBundle::user_attributes, *properties);
}

}  // namespace

// Null entries count as not realtime. An empty list gives false.
bool ZIDContainsRealtimeEvent(const std::vector<std::shared_ptr<ZIDEvent>>& events) {
  return std::any_of(events.begin(), events.end(), [](const auto& event) { return event && event->isRealtime(); });
}

// Works in two steps, because several bundles can share one metadata record: the rows go first,
// then the store is asked whether the fingerprint still has any. The delete is given a row ID and
// no fingerprint, which is why the rows of a bundle must be consecutive: a row of another
// fingerprint lying between them would be deleted without being bundled. Any failure returns
// false, which callers pass on to the transaction.
bool ZIDDeleteBundledRawEvents(ZIDDatabase& database, int64_t rowID, int64_t fingerprint) {
  Error error;
  if (!database.deleteRawEventsWithMaxRowID(rowID, &error)) {
    ZIDMonitorLog(1, 23119, "Unable to delete raw events. RowID, error", {std::to_string(rowID), error.description()});
    return false;
  }
  auto contains = database.containsRawEventWithMetadataFingerprint(fingerprint, &error);
  if (!contains) {
    ZIDMonitorLog(1, 23120, "Unable to query existence of raw event. Metadata, error",
                  {std::to_string(fingerprint), error.description()});
    return false;
  }
  if (!*contains && !database.deleteRawEventMetadataWithMetadataFingerprint(fingerprint, &error)) {
    ZIDMonitorLog(1, 23121, "Unable to delete raw event metadata. Metadata, error",
                  {std::to_string(fingerprint), error.description()});
    return false;
  }
  return true;
}

// Decides row by row whether the run goes on, and remembers the last row it took. A refused row
// leaves lastRowID_ as it was, so a later row with a higher ID fails the consecutive test even if
// it is offered.
bool ZIDBundleRawEventFilter::operator()(int64_t index, const ZIDRecord& row) {
  // With a limit of 3, indexes 0, 1 and 2 can pass. Index 0 skips the test, so a limit of 0 still
  // lets one row through and bundling moves on.
  if (index > 0 && maxEvents_ <= index) return false;
  Error error;
  auto data = database_.rawEventDataFromDictionary(&row, &error);
  if (!data || !data->rawEvent()) {
    ZIDMonitorLog(4, 23096, "Failed to filter raw event. Error", {error.description()});
    return false;
  }
  // Whole hours since the epoch: 7199.9 is truncated to 7199 and falls in hour 1, while 7200 falls
  // in hour 2, so these two rows never share a bundle.
  int64_t hour = static_cast<int64_t>(std::trunc(data->rawEvent()->timestamp())) / 3600;
  if (index == 0) {
    hour_ = hour;
  } else if (hour != hour_ || data->rowID() != lastRowID_ + 1) {
    return false;
  }
  auto proto = data->rawEvent()->protoEvent();
  auto encoding = proto ? proto->protoBuffer() : std::nullopt;
  // An event that cannot be encoded counts as 0 bytes and is still taken. That keeps the run
  // unbroken, and the row is deleted with its bundle.
  int64_t size = encoding ? static_cast<int64_t>(encoding->size()) : 0;
  // The first row goes in whatever its size, as the upload takes its first bundle whatever the
  // batch size: a row larger than a whole batch travels alone instead of blocking the rows
  // behind it or being lost.
  if (index > 0 && totalSize_ + size >= maxSize_) return false;
  // The limit itself is out of reach for later rows: with a maximum of 1000 and 600 bytes taken, a
  // row of 399 bytes fits and one of 400 does not.
  totalSize_ += size;
  lastRowID_ = data->rowID();
  return true;
}

ZIDRawEventBundler::ZIDRawEventBundler(ZIDEventRoadContext& context, std::shared_ptr<ZIDEventSampler> sampler)
    : context_(context), sampler_(std::move(sampler)) {}

// Without a persisted configuration the day is computed with a midnight offset of 0.
int32_t ZIDRawEventBundler::currentDay() {
  auto persisted = context_.persistedConfig();
  return ZIDDayNumber(Clock::now(), persisted ? persisted->midnightOffset() : 0);
}

// The result needs both a transaction that succeeded and work done inside it: `made` may already
// be true when the transaction fails, and the caller must then still get false.
bool ZIDRawEventBundler::bundleRawEvents() {
  auto database = context_.database();
  if (!database) return false;
  bool made = false;
  if (!database->performTransaction([&] { return bundleInTransaction(*database, made); })) return false;
  return made;
}

// Two answers leave this method. The return value tells the transaction whether the work may
// stand, and `made` tells the caller whether rows were consumed. True with `made` false means
// there was nothing to bundle, which ends the caller's loop without being an error.
bool ZIDRawEventBundler::bundleInTransaction(ZIDDatabase& database, bool& made) {
  made = false;
  auto config = context_.remoteConfig();
  Error error;
  auto fingerprint = database.nextMetadataFingerprintToProcess(&error);
  // No fingerprint and no error means that no raw events wait. The same empty result with an error
  // set is a failed query.
  if (!fingerprint) {
    if (ZIDErrorIsSet(error)) {
      ZIDMonitorLog(1, 23095, "Unable to fetch next event metadata. Error", {error.description()});
      return false;
    }
    return true;
  }
  // The oldest row of the fingerprint can be refused only when it cannot be decoded; it would stop
  // bundling for good, so it is deleted and the rows behind it move on.
  std::optional<int64_t> refusedFirstRow;
  auto rows = rawEventsWithMetadataFingerprintRefusing(*fingerprint, refusedFirstRow);
  if (!rows) {
    if (!refusedFirstRow) return false;
    ZIDMonitorLog(2, 23097, "Raw event cannot be decoded, deleting it. RowID", {std::to_string(*refusedFirstRow)});
    made = ZIDDeleteBundledRawEvents(database, *refusedFirstRow, *fingerprint);
    return made;
  }
  if (rows->empty()) return true;
  auto record = database.queryRawEventsMetadataWithFingerprint(*fingerprint, &error);
  if (!record) {
    ZIDMonitorLog(1, 23098, "Unable to fetch event metadata. Metadata fingerprint, error",
                  {std::to_string(*fingerprint), error.description()});
    return false;
  }
  // Taken from the full run before any event is rejected or sampled out, so the final delete also
  // removes the rows whose events did not reach the bundle.
  int64_t lastRowID = rows->back()->rowID();
  auto events = processRawEvents(*rows, *fingerprint);
  if (!events) return false;
  // processRawEvents has already deleted the rows in this case, so nothing is deleted here. `made`
  // is true because the caller should go on with the next rows.
  if (events->empty()) {
    made = true;  // every row was rejected and deleted
    return true;
  }
  // Read once, so that event filters, property filters, audience results and the stitching token
  // all follow the same answer for this bundle.
  bool analyticsDenied = ZIDConsentSettingsUtil::isAnalyticsStorageDenied();
  // Must come before the aggregates and filters below. It clears session-scoped results before
  // this bundle's events are evaluated, and it puts the new engagement totals into the record
  // before its properties are evaluated.
  evaluationTimeFromRawEvents(*rows, *record);
  handleAnalyticsStorageConsentTransitions(*record);
  // One timestamps cache for this bundle's evaluations, however the previous bundle ended.
  context_.beginAudienceBundlingPass();
  auto updated = eventsAfterUpdatingEventAggregates(*events, !analyticsDenied);
  if (!updated) return false;
  std::vector<std::shared_ptr<ZMPBEvent>> protos;
  // Events without a message form are left out of the bundle, though their aggregates have been
  // counted.
  for (const auto& event : *updated) {
    if (auto proto = event->protoEvent()) protos.push_back(proto);
  }
  // Sampling follows the aggregate update, so an event that is sampled out still counts in the
  // stored aggregates. Debug mode keeps every event.
  if (sampler_ && config->isEventSamplingEnabled() && !context_.isDebugModeEnabled()) {
    Error samplingError;
    auto sampled = sampler_->sampleEvents(protos, &samplingError);
    if (!sampled) return false;
    protos = std::move(*sampled);
  }
  // Leaves before updateAppMetadataForBundle, so a dropped bundle uses up no bundle index and does
  // not become the "previous bundle" of the next one.
  if (protos.empty()) {
    ZIDMonitorLog(5, 23159, "No events left after sampling. Dropping bundle");
    made = ZIDDeleteBundledRawEvents(database, lastRowID, *fingerprint);
    return made;
  }
  ZMPBMeasurementBundle& bundle = *record;
  dropUnreadableUserProperties(bundle);
  ZMPBSetMessageArray(&bundle, ZMPBMeasurementBundle::events, protos);
  // The two extremes lose against any real timestamp, so the first row sets both. The range covers
  // all rows of the run, including those rejected or sampled out.
  double start = std::numeric_limits<double>::max(), end = std::numeric_limits<double>::lowest();
  for (const auto& row : *rows) {
    start = std::min(start, row->rawEvent()->timestamp());
    end = std::max(end, row->rawEvent()->timestamp());
  }
  if (!updateAppMetadataForBundle(bundle, start, end)) return false;
  if (config->DMAConsentEnabled() && context_.shouldUpdateNPAUserProperty()) {
    context_.setPersonalizedAdsUserPropertyOnWorkerQueue();
    // Cleared after the call, so later bundles skip this step until the flag is set again.
    context_.setShouldUpdateNPAUserProperty(false);
  }
  if (!analyticsDenied) {
    auto properties = ZMPBGetMessageArray<ZMPBUserAttribute>(&bundle, ZMPBMeasurementBundle::user_attributes);
    for (const auto& property : properties.value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{})) {
      if (!context_.evaluateFiltersForUserProperty(*property, true, start)) return false;
    }
    // No value means the results could not be read and stops the bundle. An empty list is a normal
    // outcome and just leaves the field unset.
    auto results = context_.audienceResultsForBundling();
    if (!results) {
      ZIDMonitorLog(1, 23113, "Unable to read audience evaluation results");
      return false;
    }
    if (!results->empty()) ZMPBSetMessageArray(&bundle, ZMPBMeasurementBundle::audience_evaluation_results, *results);
  }
  addBundleMetadataIntoBundle(bundle, start, end);
  // The record may have been given a token when its events were written, so the token is removed
  // here if the feature is off or analytics storage is denied by now.
  if (!config->sessionStitchingTokenFeatureEnabled() || analyticsDenied) {
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::session_stitching_token);
  }
  // The bundle is inserted before its rows are deleted, both in the same transaction. The realtime
  // mark is taken from the events as they stood before sampling.
  if (!database.insertBundle(record, ZIDContainsRealtimeEvent(*updated), &error)) {
    ZIDMonitorLog(1, 23115, "Unable to insert bundle. Error", {error.description()});
    return false;
  }
  ZIDMonitorLog(8, 23221, "Consent state", {ZIDConsentSettingsUtil::consentSignals()});
  ZIDMonitorLog(7, 23116, "Bundle added to the upload queue. BundleID, timestamp (ms)",
                {std::to_string(ZMPBGetInt32(&bundle, ZMPBMeasurementBundle::bundle_index)),
                 std::to_string(ZMPBGetInt64(&bundle, ZMPBMeasurementBundle::end_timestamp_millis))});
  made = ZIDDeleteBundledRawEvents(database, lastRowID, *fingerprint);
  return made;
}

// Drops the ID of a refused first row, so callers of this form cannot tell an undecodable row from
// a failed query: both give no value.
std::optional<std::vector<std::shared_ptr<ZIDRawEventData>>>
ZIDRawEventBundler::rawEventsWithMetadataFingerprint(int64_t fingerprint) {
  std::optional<int64_t> refused;
  return rawEventsWithMetadataFingerprintRefusing(fingerprint, refused);
}

std::optional<std::vector<std::shared_ptr<ZIDRawEventData>>>
ZIDRawEventBundler::rawEventsWithMetadataFingerprintRefusing(int64_t fingerprint,
                                                             std::optional<int64_t>& refusedFirstRow) {
  auto database = context_.database();
  if (!database) return std::nullopt;
  auto config = context_.remoteConfig();
  // The filter carries the state of one walk, so each query needs a new one. The callback uses it
  // by reference and must not outlive this call.
  ZIDBundleRawEventFilter filter(*database, config->uploadMaxEventsPerBundle(), config->uploadMaxSizeLimitBytes());
  std::optional<int64_t> firstRow;
  Error error;
  auto rows = database->rawEventsWithMetadataFingerprint(fingerprint, &error, [&](size_t index, const ZIDRecord& row) {
    bool keep = filter(static_cast<int64_t>(index), row);
    if (index == 0 && !keep) firstRow = rowIDOf(row);
    return keep;
  });
  // Tested ahead of the general error check, because a row that cannot be decoded should be
  // reported by its ID, which lets bundleInTransaction delete it instead of failing again on every
  // call.
  if (rows && rows->empty() && firstRow && *firstRow >= 0) {
    refusedFirstRow = firstRow;
    return std::nullopt;
  }
  if (!rows || (rows->empty() && ZIDErrorIsSet(error))) {
    ZIDMonitorLog(1, 23097, "Inconsistent state, raw event is expected. Error", {error.description()});
    return std::nullopt;
  }
  return rows;
}

// Works in two passes: the first rejects events, the second renames them and applies daily limits,
// so a rejected event uses up no quota. `rows` must not be empty, as its last element gives the
// row to delete up to. No value means failure; an empty list means that everything was rejected
// and the rows are gone.
std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
ZIDRawEventBundler::processRawEvents(const std::vector<std::shared_ptr<ZIDRawEventData>>& rows, int64_t fingerprint) {
  auto database = context_.database();
  auto config = context_.remoteConfig();
  std::vector<std::shared_ptr<ZIDEvent>> kept;
  for (const auto& row : rows) {
    const auto& event = row->rawEvent();
    const std::string& name = event->name();
    // With blocklistInternal() set and blocklistPublic() not set, this event is kept without
    // asking the blocklist below.
    if (name == "ad_impression" && config->blocklistInternal() && !config->blocklistPublic()) {
      kept.push_back(event);
      continue;
    }
    // The rename to "_ai" happens in the second pass, so at this point the internal name has to be
    // looked up as well.
    if (config->isEventBlocklisted(name) || (name == "ad_impression" && config->isEventBlocklisted("_ai"))) {
      ZIDMonitorLog(4, 23099, "Rejected event. Event name", {name});
      continue;
    }
    // Drops an "_e" event just when "_fr" is the integer 1. A missing "_fr", another type or
    // another value keeps it.
    if (config->redundantEngagementRemovalEnabled() && name == "_e") {
      auto fr = event->parameterValue("_fr");
      if (fr && fr->isInt64() && fr->int64Value() == 1) continue;
    }
    kept.push_back(event);
  }
  if (kept.empty()) {
    if (!ZIDDeleteBundledRawEvents(*database, rows.back()->rowID(), fingerprint)) return std::nullopt;
    ZIDMonitorLog(4, 23100, "Rejected all events.");
    return std::vector<std::shared_ptr<ZIDEvent>>{};
  }
  Error error;
  // Loaded once and changed in memory by the checks below, so each event sees what the events
  // before it used up. The counts are stored once, after the loop.
  auto counts = database->dailyCounts(&error);
  if (!counts) {
    ZIDMonitorLog(1, 23101, "Failed to query daily event counts. Error", {error.description()});
    return std::nullopt;
  }
  bool changed = false;
  std::vector<std::shared_ptr<ZIDEvent>> events;
  for (auto event : kept) {
    // The rename comes first so that the checks see the internal name. The purchase step comes
    // last because it may replace the event with a copy and has to carry over the flags the checks
    // have set.
    event = internalEventFromPublicEvent(event);
    // The check stands left of `||` on purpose: the other way round, the first change would
    // short-circuit the checks for all later events.
    changed = checkConversion(*event, *counts) || changed;
    changed = checkRealtime(*event, *counts) || changed;
    events.push_back(validatePurchaseEvent(event));
  }
  if (changed && !database->updateDailyCounts(counts, &error)) {
    ZIDMonitorLog(2, 23106, "Failed to update daily event counts. Name, error", {error.description()});
    return std::nullopt;
  }
  return events;
}

// Origin, both timestamps and parameters are carried over to the renamed event. If it cannot be
// created, the event goes on under its public name.
std::shared_ptr<ZIDEvent> ZIDRawEventBundler::internalEventFromPublicEvent(const std::shared_ptr<ZIDEvent>& event) {
  if (event->name() != "ad_impression") return event;
  auto internal = ZIDEvent::initWithOrigin(event->origin(), false, "_ai", event->timestamp(),
                                           event->previousTimestamp(), event->parameters());
  return internal ? internal : event;
}

// Returns true when the daily counts changed and must be stored. Names that are not public keep
// their conversion flag and use up no quota.
bool ZIDRawEventBundler::checkConversion(ZIDEvent& event, ZIDDailyCounts& counts) {
  auto config = context_.remoteConfig();
  if (config->isEventCustomConversion(event.name())) event.setConversion(true);
  if (!event.isConversion() || !ZIDIsPublicName(Value(event.name()))) return false;
  // With a limit of 30, an event arriving at a count of 29 is still a conversion. At 30 the event
  // loses the flag but stays in the bundle.
  if (counts.conversionsCount() >= config->maxConversionsPerDay()) {
    event.setConversion(false);
    ZIDMonitorLog(3, 23102, "Too many conversion events. Not logging event as conversion. Name, limit",
                  {event.name(), std::to_string(config->maxConversionsPerDay())});
    return false;
  }
  counts.incrementCountsForCurrentDayIsPublicEventIsConversion(currentDay(), false, true);
  counts.decrementAllEventsCount();
  return true;
}

// Returns true when a daily counter went up, not when the event became realtime: an event outside
// both limits is marked realtime and gives false. It runs after checkConversion, so a conversion
// over its own limit no longer qualifies here unless it was already realtime.
bool ZIDRawEventBundler::checkRealtime(ZIDEvent& event, ZIDDailyCounts& counts) {
  if (!event.isRealtime() && !event.isConversion()) return false;
  auto config = context_.remoteConfig();
  bool debugMode = context_.isDebugModeEnabled();
  int32_t today = currentDay();
  // Has to precede the limit tests, or a counter filled yesterday would refuse today's events.
  if (counts.day() != today) counts.resetWithNewDay(today);
  if (ZIDEventCountsTowardRealtimeLimit(event, debugMode)) {
    if (counts.realtimeCount() < config->maxRealtimeEventCountPerDay()) {
      counts.incrementRealtimeCountsForCurrentDay(today);
      event.setRealtime(true);
      ZIDMonitorLog(7, 23103,
                    "Event is under real-time event count daily limit. Marking the event as real-time. Event name, "
                    "parameters",
                    {event.name(), event.description()});
      return true;
    }
    event.setRealtime(false);
    ZIDMonitorLog(4, 23104,
                  "Number of real-time events is over the real-time event count daily limit. Event is no longer "
                  "real-time. Event name, parameters",
                  {event.name(), event.description()});
    return false;
  }
  // Reached just by events outside the general realtime limit. This group has a counter and a
  // limit of its own, so neither group can use up the other's quota.
  if (ZIDEventCountsTowardDCURealtimeLimit(event, debugMode)) {
    if (counts.dcuRealtimeCount() >= config->maxRealtimeDCUEventCountPerDay()) {
      event.setRealtime(false);
      return false;
    }
    counts.incrementDCURealtimeCountsForCurrentDay(today);
    event.setRealtime(true);
    return true;
  }
  event.setRealtime(true);
  ZIDMonitorLog(7, 23105,
                "Event is not subject to real-time event count daily limit. Marking an event as real-time. Event "
                "name, parameters",
                {event.name(), event.description()});
  return false;
}

// Applies to "_iap" events and returns a copy with the validation result added; if the copy fails,
// the original event is returned unchanged.
std::shared_ptr<ZIDEvent> ZIDRawEventBundler::validatePurchaseEvent(const std::shared_ptr<ZIDEvent>& event) {
  if (event->name() != "_iap") return event;
  bool realtime = event->isRealtime();
  bool conversion = event->isConversion();
  Value::Dictionary parameters = event->parameters();
  if (ZMAEU::isASRS()) parameters.set("sandbox", ZIDValue::wrap(ZIDValue::initWithInt64(1)));
  // Written for each purchase as 1 or 0, whereas "sandbox" is added just when its condition holds.
  parameters.set("validated", ZIDValue::wrap(ZIDValue::initWithInt64(context_.isReceiptValidForDevice() ? 1 : 0)));
  auto validated = event->copyWithParameters(parameters);
  if (!validated) return event;
  // The flags are set again on the copy rather than relied on. Without this, the outcome of
  // checkConversion and checkRealtime could be lost.
  validated->setRealtime(realtime);
  if (!conversion) validated->setConversion(false);
  return validated;
}

// Adds the run's engagement time to the stored totals and to the bundle's properties. The steps
// build on each other, so the first failure ends the method; it reports nothing to the caller, and
// bundling goes on with the record as it then stands.
void ZIDRawEventBundler::evaluationTimeFromRawEvents(const std::vector<std::shared_ptr<ZIDRawEventData>>& rows,
                                                     ZMPBMeasurementBundle& bundle) {
  auto database = context_.database();
  bool sessionStart =
      std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row->rawEvent()->name() == "_s"; });
  if (sessionStart) {
    // An "_s" anywhere in the run counts as a session start for the whole run, so results and
    // counts of the ended session are cleared before its events are evaluated.
    context_.clearEvaluationResultsForSessionScopedFilters();
    auto properties = ZMPBGetMessageArray<ZMPBUserAttribute>(&bundle, ZMPBMeasurementBundle::user_attributes);
    for (const auto& property : properties.value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{})) {
      if (!context_.evaluateFiltersForUserProperty(*property, false, 0)) return;
    }
    Error error;
    if (!database->clearCurrentSessionCounts(&error)) {
      ZIDMonitorLog(1, 23185, "Failed to clear event session counts. Error", {error.description()});
      return;
    }
  }
  int64_t engagement = 0;
  for (const auto& row : rows) {
    const auto& event = *row->rawEvent();
    auto et = event.parameterValue("_et");
    // The mere presence of "_fr" excludes an event here, whatever its value. With "_et" of 1200
    // and 800 and a third event of 500 carrying "_fr", the sum is 2000.
    if (et && et->isInt64() && !event.parameters().contains("_fr")) engagement += et->int64Value();
  }
  if (!updateUserEngagement(engagement, bundle, false)) return;
  // Deleting the stored "_se" before the last update makes the new session start from zero. With
  // 5000 stored and 300 in this run, "_se" becomes 300, while "_lte" has grown by 300.
  if (sessionStart) {
    Error error;
    if (!database->deleteUserAttributeWithName("_se", &error)) {
      ZIDMonitorLog(1, 23188, "Unable to delete session engagement property on session start. Error",
                    {error.description()});
      return;
    }
    // The bundle's copy of "_se" belongs to the ended session.
    auto properties = ZMPBGetMessageArray<ZMPBUserAttribute>(&bundle, ZMPBMeasurementBundle::user_attributes)
                          .value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{});
    std::erase_if(properties, [](const auto& p) { return ZMPBGetString(p.get(), ZMPBUserAttribute::name) == "_se"; });
    ZMPBSetMessageArray(&bundle, ZMPBMeasurementBundle::user_attributes, properties);
  }
  updateUserEngagement(engagement, bundle, true);
}

// Adds to the session total "_se" or to "_lte", first in the store and then in the bundle, so both
// hold the same sum. Zero is a success that writes nothing, so no property is created for it; a
// negative sum is refused.
bool ZIDRawEventBundler::updateUserEngagement(int64_t milliseconds, ZMPBMeasurementBundle& bundle, bool sessionScoped) {
  if (milliseconds < 0) {
    ZIDMonitorLog(2, 23186, "User engagement time is negative.");
    return false;
  }
  if (milliseconds == 0) return true;
  auto database = context_.database();
  std::string name = sessionScoped ? "_se" : "_lte";
  Error error;
  auto stored = database->userAttributeWithName(name, &error);
  if (!stored && ZIDErrorIsSet(error)) {
    ZIDMonitorLog(1, 23187, "Failed to query for user engagement user property. Name, error",
                  {name, error.description()});
    return false;
  }
  int64_t sum = milliseconds;
  // A stored value that is not an integer is ignored, and the total starts again from this run's
  // time.
  if (stored && stored->value() && stored->value()->isInt64()) sum += stored->value()->int64Value();
  double time = Clock::now();
  auto attribute = ZIDUserAttribute::initWithOrigin("auto", name, ZIDValue::initWithInt64(sum), time);
  if (!attribute || !database->updateUserAttribute(attribute, &error)) return false;
  auto properties = ZMPBGetMessageArray<ZMPBUserAttribute>(&bundle, ZMPBMeasurementBundle::user_attributes)
                        .value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{});
  bool found = false;
  // An entry already in the bundle is updated in place, so the name does not appear twice.
  // Otherwise the new property is appended.
  for (const auto& property : properties) {
    if (ZMPBGetString(property.get(), ZMPBUserAttribute::name) == name) {
      ZMPBSetInt64(property.get(), ZMPBUserAttribute::int_value, sum);
      ZMPBSetInt64(property.get(), ZMPBUserAttribute::set_timestamp_millis, millis(time));
      found = true;
    }
  }
  if (!found) {
    if (auto proto = attribute->protoUserAttribute()) properties.push_back(proto);
  }
  ZMPBSetMessageArray(&bundle, ZMPBMeasurementBundle::user_attributes, properties);
  return true;
}

// Compares the record's consent signals with those of the last bundle and acts just when analytics
// storage changes between allowed and denied. It runs before the aggregate update, so the snapshot
// is taken or restored before this bundle's events are counted.
void ZIDRawEventBundler::handleAnalyticsStorageConsentTransitions(const ZMPBMeasurementBundle& record) {
  auto persisted = context_.persistedConfig();
  auto database = context_.database();
  if (!persisted) return;
  std::string previous = persisted->previousBundledConsentSignals().value_or("");
  std::string current = ZMPBGetString(&record, ZMPBMeasurementBundle::consent_signals).value_or("");
  if (previous == current) return;
  bool wasDenied = ZIDIsAnalyticsStorageDeniedInSignals(previous);
  bool isDenied = ZIDIsAnalyticsStorageDeniedInSignals(current);
  Error error;
  if (!wasDenied && isDenied) {
    if (!database->createEventsSnapshotTable(&error)) {
      ZIDMonitorLog(4, 23266, "Unable to create table snapshot. Error", {error.description()});
    }
  } else if (wasDenied && !isDenied) {
    if (!database->restoreFromEventsSnapshotTable(&error)) {
      ZIDMonitorLog(4, 23267, "Unable to restore from table snapshot. Error", {error.description()});
    }
  }
  // Stored so that a following bundle with the same signals returns at the comparison above and
  // does not repeat the transition.
  persisted->setPreviousBundledConsentSignals(current);
}

// Counts each event in the stored aggregates of its name and gives it the time of the event before
// it. The counting happens even when filter evaluation is not allowed. Any failure gives no value,
// which fails the whole bundle.
std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
ZIDRawEventBundler::eventsAfterUpdatingEventAggregates(const std::vector<std::shared_ptr<ZIDEvent>>& events,
                                                       bool allowEventFilterEvaluation) {
  auto database = context_.database();
  std::vector<std::shared_ptr<ZIDEvent>> result;
  for (auto event : events) {
    Error error;
    auto aggregates = database->eventAggregatesWithName(event->name(), &error);
    if (!aggregates && ZIDErrorIsSet(error)) {
      ZIDMonitorLog(1, 23107, "Failed to query event aggregates. Name, error", {event->name(), error.description()});
      return std::nullopt;
    }
    if (aggregates) {
      bool realtime = event->isRealtime();
      bool conversion = event->isConversion();
      // Must read the last fire time before it is overwritten below. With 40 stored and two events
      // of one name at 100 and 160, the first gets 40 as its previous time and the second gets
      // 100.
      if (auto copy = event->copyWithPreviousTimestamp(aggregates->lastFireTimestamp())) {
        copy->setRealtime(realtime);
        if (!conversion) copy->setConversion(false);
        event = copy;
      }
      aggregates->incrementCurrentBundleCount();
      aggregates->incrementLifetimeCount();
      aggregates->incrementCurrentSessionCount();
      aggregates->setLastFireTimestamp(event->timestamp());
    } else {
      // No aggregates and no error means the name is new, so its three counts start at 1 and the
      // event keeps the previous timestamp it came with.
      aggregates = ZIDEventAggregates::initWithName(event->name(), 1, 1, 1, event->timestamp());
    }
    if (!aggregates || !database->updateEventAggregates(aggregates, &error)) {
      ZIDMonitorLog(1, 23108, "Failed to update event aggregates. Error", {error.description()});
      return std::nullopt;
    }
    // Evaluated after the aggregates are written, so the stored counts already include this event.
    if (allowEventFilterEvaluation && !context_.evaluateFiltersForEvent(event)) return std::nullopt;
    result.push_back(event);
  }
  return result;
}

// Links the bundle to the one before it. The previous times are read and copied into the bundle
// before this bundle's own times replace them; in the other order a bundle would point at itself.
bool ZIDRawEventBundler::updateAppMetadataForBundle(ZMPBMeasurementBundle& bundle, double start, double end) {
  auto database = context_.database();
  Error error;
  auto metadata = database->queryAppMetadata(&error);
  if (!metadata) {
    ZIDMonitorLog(1, 23111, "Unable to fetch app metadata for bundling events. Error", {error.description()});
    return false;
  }
  double lastStart = metadata->lastBundleStartTimestamp();
  double lastEnd = metadata->lastBundleEndTimestamp();
  if (lastEnd > 0) ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::previous_bundle_end_timestamp_millis, millis(lastEnd));
  // A missing start falls back to the end: with a last end of 50 and no last start, both previous
  // fields become 50000. With neither known, both stay unset.
  if (lastStart > 0) {
    ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::previous_bundle_start_timestamp_millis, millis(lastStart));
  } else if (lastEnd > 0) {
    ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::previous_bundle_start_timestamp_millis, millis(lastEnd));
  }
  metadata->incrementLastBundleIndex();
  metadata->setLastBundleStartTimestamp(start);
  metadata->setLastBundleEndTimestamp(end);
  // Read after the increment, so if the last index was 7 this bundle carries 8, the same number
  // that is stored.
  ZMPBSetInt32(&bundle, ZMPBMeasurementBundle::bundle_index, metadata->lastBundleIndex());
  if (!database->updateAppMetadata(metadata, &error)) {
    ZIDMonitorLog(1, 23112, "Unable to update the app metadata. Error", {error.description()});
    return false;
  }
  return true;
}

void ZIDRawEventBundler::addBundleMetadataIntoBundle(ZMPBMeasurementBundle& bundle, double start, double end) {
  auto config = context_.remoteConfig();
  auto persisted = context_.persistedConfig();
  std::vector<int64_t> experiments = config->experimentIDs();
  if (!experiments.empty()) {
    Value::Array ids;
    for (int64_t id : experiments) ids.push_back(Value(id));
    ZMPBSetArray(&bundle, ZMPBMeasurementBundle::experiment_ids, ids);
  }
  if (persisted) {
    // The sampling time moves forward just when a sample was attached, so an empty answer does not
    // start a new sample period.
    auto sample = ZIDMonitor::sharedMonitor()->monitoringDataForDispatchWithSamplePeriod(
        config->monitoringSamplePeriod(), persisted->lastMonitorDataSampledTimestamp());
    if (sample && !sample->empty()) {
      ZMPBSetString(&bundle, ZMPBMeasurementBundle::monitoring_samples, *sample);
      persisted->setLastMonitorDataSampledTimestamp(Clock::now());
    }
  }
  // Version 0 is a valid version and is sent. Without a loaded configuration the field stays
  // unset.
  if (config->remoteConfigProto() && config->version() >= 0) {
    ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::config_version, config->version());
  }
  // The app ID the events were recorded with is kept. If it is empty, the context's ID is used,
  // and the main bundle's identifier comes last.
  if (ZMPBGetString(&bundle, ZMPBMeasurementBundle::app_id).value_or("").empty()) {
    std::string appID = context_.recordFacts().appID;
    if (appID.empty()) appID = Bundle::mainBundle()->bundleIdentifier();
    ZMPBSetString(&bundle, ZMPBMeasurementBundle::app_id, appID);
  }
  ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::start_timestamp_millis, millis(start));
  ZMPBSetInt64(&bundle, ZMPBMeasurementBundle::end_timestamp_millis, millis(end));
}
