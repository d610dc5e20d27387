// The event write pipeline's write of one event: conditional user properties, blocklist, daily
// caps, realtime marking, name cardinality, metadata and the raw-event insert.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEvent+Editing.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipelineSupport.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/host/ZMPEventContext.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"

// Writes one event to the database together with the events its conditional user properties bring
// along. Each goes through the blocklist and then one transaction, which records the lifetime
// value, decides on the daily caps and the realtime mark from one set of counters, saves those
// counters, and inserts the metadata record and the raw event. A refusal by the rules and a store
// that cannot write both end the transaction with false, so the store's failure count tells them
// apart for the intake. The handled-event flag passes down the calls and is taken by the first
// write that reads it.
void ZIDEventWritePipeline::writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  // The conditional properties' writes below are not the handled event's own.
  const bool handled = std::exchange(writingHandledEvent_, false);
  if (!event) return;
  if (debugLinesHeard()) {
    ZIDMonitorLog(7, 23051, "Logging event: origin, name, params",
                  {event->origin(), event->name(), ZIDEventParametersLogText(*event)});
  }
  // With no conditional user property stored, none can time out, expire or be triggered: the
  // properties are processed only while the store holds some. The store answers from its table's
  // version, so that one stored between two events is processed for the second.
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>> further;
  auto database = context_.database();
  auto anyConditional = database ? database->hasConditionalUserProperties(nullptr) : std::nullopt;
  // An empty list means there is nothing further to write and nothing to log. A query without an
  // answer, or no database, takes the processing road as if properties were stored.
  if (anyConditional && !*anyConditional) further.emplace();
  else further = context_.processConditionalUserPropertiesForEvent(event);
  // Failed processing costs only the further events; the event itself is still written below.
  if (!further) {
    ZIDMonitorLog(4, 23050, "Unable to process conditional user property. Event name, origin",
                  {event->name(), event->origin()});
  }
  // Raised again only after the conditional properties are processed, so that the event's own
  // write takes it. That write lowers it, and the further events in the loop then find it down.
  writingHandledEvent_ = handled;
  writeFilteredEventOnWorkerQueue(event);
  if (further) {
    for (const auto& next : *further) writeFilteredEventOnWorkerQueue(next);
  }
}

void ZIDEventWritePipeline::writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  // Taken before any early return, so that a blocklisted event does not leave the flag up for the
  // next, unrelated write.
  const bool handled = std::exchange(writingHandledEvent_, false);
  if (!event) return;
  auto config = context_.remoteConfig();
  if (config->isEventBlocklisted(event->name())) {
    ZIDMonitorLog(5, 23052, "Rejected event. Event name", {event->name()});
    // A blocklisted error event is not reported by another error event, so a rejection cannot feed
    // itself.
    if (!config->blocklistInternal() && !config->blocklistPublic() && ZIDIsNotErrorEventName(event->name())) {
      ZIDLogErrorEventWithValue(11, Value(event->name()), 40, std::nullopt);
    }
    return;
  }
  // The identifiers are refreshed from a cache that holds them for minutes: a group of the intake,
  // whose events were all logged before it began, refreshes them once, for its first event.
  if (!identifiersUpdatedInGroup_) {
    context_.updateIdentifiers();
    identifiersUpdatedInGroup_ = inGroup_;
  }
  // Marked before the transaction, because isRealtimeEvent reads the conversion flag inside it.
  if (ZIDIsPurchaseEventName(event->name())) event->setConversion(true);
  auto database = context_.database();
  if (!database) return;
  // One reference in the block: it then fits in the function object without an allocation.
  struct Write {
    ZIDEventWritePipeline& pipeline;
    const std::shared_ptr<ZIDEvent>& event;
    ZIDDatabase& database;
    const ZIDRemoteConfig& config;
  } write{*this, event, *database, *config};
  const auto& store = database->store();
  // The count is compared after the transaction: only a change shows that the store failed, since
  // a refused event also returns false.
  const uint64_t failuresBefore = store ? store->storageFailures() : 0;
  // The transaction is the first operand and so runs for every event; the later operands only
  // decide whether its failure is reported. The intake's store-failed callback reads the flag and
  // lowers it.
  if (!database->performTransaction(
          [&write] { return write.pipeline.writeEventInTransaction(write.event, write.database, write.config); }) &&
      handled && store && store->storageFailures() != failuresBefore) {
    // Not a refusal of the rules: the store could not write. The intake keeps the event unmarked.
    eventWriteFailed_ = true;
  }
}

bool ZIDEventWritePipeline::writeEventInTransaction(const std::shared_ptr<ZIDEvent>& event, ZIDDatabase& database,
                                                    const ZIDRemoteConfig& config) {
  if (!context_.updateLifetimeValueWithEvent(event)) {
    auto text = [&](const char* name) {
      auto value = event->parameterValue(name);
      return value ? value->description() : std::string("(nil)");
    };
    ZIDMonitorLog(1, 23053, "Cannot record lifetime value of event. Name, currency code, transaction value",
                  {event->name(), text("currency"), text("value")});
    return false;
  }
  Error error;
  // The counters are changed in place by shouldProcessEvent, read by isRealtimeEvent and saved
  // once afterwards.
  auto counts = database.dailyCounts(&error);
  if (!counts) {
    ZIDMonitorLog(1, 23054, "Data loss. Unable to query daily event counts. Error", {error.description()});
    return false;
  }
  // Only an empty name needs ZIDIsPublicName, which logs it; any other is read without a copy.
  const std::string& name = event->name();
  // The empty name must be set apart: its name[0] is the terminating null, which differs from '_'
  // and would pass as public.
  bool isPublic = name.empty() ? ZIDIsPublicName(Value(name)) : name[0] != '_';
  // This must run before isRealtimeEvent: it resets the counters on a new day, and the realtime
  // limits would otherwise be measured against the day before.
  bool process = shouldProcessEvent(*event, *counts, isPublic, config);
  bool realtime = isRealtimeEvent(*event, *counts, config);
  // Saved for a dropped event too, since the caps go on counting what they refuse.
  if (!database.updateDailyCounts(counts, &error)) {
    ZIDMonitorLog(1, 23061, "Data loss. Unable to update daily event counts. Name, error",
                  {event->name(), error.description()});
    return false;
  }
  // A drop by the caps returns true: the transaction has done its work with the counters, and the
  // event is not reported as a failed write.
  if (!process) return true;
  return writeEvent(event, isPublic, realtime, config);
}

bool ZIDEventWritePipeline::shouldProcessEvent(const ZIDEvent& event, ZIDDailyCounts& counts, bool isPublicEvent,
                                               const ZIDRemoteConfig& config) {
  // The limits are read through lambdas, so that one is looked up only when a check needs it, and
  // within a group only the first time.
  auto maxEventsPerDay = [&] {
    return ZIDKeptForGroup(inGroup_, maxEventsPerDay_, [&] { return config.maxEventsPerDay(); });
  };
  auto maxErrorEventsPerDay = [&] {
    return ZIDKeptForGroup(inGroup_, maxErrorEventsPerDay_, [&] { return config.maxErrorEventsPerDay(); });
  };
  auto maxPublicEventsPerDay = [&] {
    return ZIDKeptForGroup(inGroup_, maxPublicEventsPerDay_, [&] { return config.maxPublicEventsPerDay(); });
  };
  int32_t today = currentDay();
  if (counts.day() != today) counts.resetWithNewDay(today);
  bool isError = !ZIDIsNotErrorEventName(event.name());
  // An event weighs one plus its array items: 3 items make 4. The sum is taken in 64 bits and
  // capped to what the counters' 32-bit argument holds.
  int32_t effectiveCount = static_cast<int32_t>(
      std::min<int64_t>(ZIDArrayParameterItemCount(&event) + 1, std::numeric_limits<int32_t>::max()));
  // The count before this event is compared, so a limit of 1000 refuses from a count of 1000 on.
  // That gives 0 and is logged; 1001 to 1999 are refused quietly, and 2000 is logged again.
  int64_t over = int64_t(counts.allEventsCount()) - maxEventsPerDay();
  if (over >= 0) {
    if (over % 1000 == 0) {
      ZIDMonitorLog(1, 23055, "Data loss. Too many events logged. Name, limit",
                    {event.name(), std::to_string(maxEventsPerDay())});
    }
    if (isError) {
      counts.incrementErrorEventsCountForCurrentDay(today);
    } else {
      counts.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(today, isPublicEvent, false,
                                                                                        effectiveCount);
    }
    return false;
  }
  if (isError) {
    // Taken before the increment, so that a limit of 2 lets two error events through: counts 0 and
    // 1 give a negative number, count 2 gives 0 and is refused.
    int64_t errorsOver = int64_t(counts.errorEventsCount()) - maxErrorEventsPerDay();
    counts.incrementErrorEventsCountForCurrentDay(today);
    if (errorsOver >= 0) {
      if (errorsOver % 1000 == 0) {
        auto code = event.parameterValue("_err");
        ZIDMonitorLog(1, 23056, "Too many error events logged. Error code, limit",
                      {code ? code->description() : "(nil)", std::to_string(maxErrorEventsPerDay())});
      }
      // The error count keeps the refused event, which moves the logging step on, while the total
      // of all events gives it back.
      counts.decrementAllEventsCount();
      return false;
    }
    return true;
  }
  // Only public names meet this second cap; other names that are not errors are bound by the total
  // alone.
  if (isPublicEvent) {
    int64_t publicOver = int64_t(counts.publicEventsCount()) - maxPublicEventsPerDay();
    if (publicOver >= 0) {
      if (publicOver % 1000 == 0) {
        ZIDMonitorLog(1, 23057, "Data loss. Too many public events logged. Name, limit",
                      {event.name(), std::to_string(maxPublicEventsPerDay())});
      }
      // Reported for each refused public event, unlike the log line above, which is written once
      // in a thousand.
      ZIDLogErrorEvent(16);
      counts.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(today, true, false,
                                                                                        effectiveCount);
      counts.decrementAllEventsCount();
      return false;
    }
  }
  counts.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(today, isPublicEvent, false,
                                                                                    effectiveCount);
  return true;
}

// The result decides how the raw event is stored, and may be true for a conversion whose own
// realtime flag is down. Going over a limit takes the realtime mark away but does not drop the
// event.
bool ZIDEventWritePipeline::isRealtimeEvent(ZIDEvent& event, const ZIDDailyCounts& counts,
                                            const ZIDRemoteConfig& config) {
  bool debugMode = debugModeEnabled();
  bool countsTowardLimit = ZIDEventCountsTowardRealtimeLimit(event, debugMode);
  bool conversion = false;
  if (event.isConversion() || config.isEventCustomConversion(event.name())) {
    // Names exempt from the limit pass at any count; others need room: with a limit of 10, a count
    // of 9 passes and 10 does not.
    conversion = !countsTowardLimit || counts.realtimeCount() < config.maxRealtimeEventCountPerDay();
  }
  // Read once: each read of the flag looks its value up (and logs a value of the wrong kind).
  bool realtime = event.isRealtime();
  if (realtime && countsTowardLimit && counts.realtimeCount() >= config.maxRealtimeEventCountPerDay()) {
    event.setRealtime(false);
    realtime = false;
    ZIDMonitorLog(4, 23060, "Too many real-time events. Event is no longer real-time. Event name, parameters",
                  {event.name(), ZIDEventParametersLogText(event)});
  }
  // "_dcu" is exempt from the general limit and has this one instead, so no event is measured
  // against both.
  if (realtime && ZIDEventCountsTowardDCURealtimeLimit(event, debugMode) &&
      counts.dcuRealtimeCount() >= config.maxRealtimeDCUEventCountPerDay()) {
    event.setRealtime(false);
    realtime = false;
  }
  // In debug mode neither limit applies, and the call raises the event's flag, so the local copy
  // must be read again.
  if (debugMode) {
    maybeAddDebugAndRealtimeParameters(event);
    realtime = event.isRealtime();
  }
  return conversion || realtime;
}

void ZIDEventWritePipeline::maybeAddDebugAndRealtimeParameters(ZIDEvent& event) {
  if (!debugModeEnabled()) return;
  event.setRealtime(true);
  event.setDebug(true);
  ZIDMonitorLog(7, 23073, "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
                {event.name(), ZIDEventParametersLogText(event)});
}

// Expects to run inside the transaction, whose caller has already found the database. Each false
// return abandons the event before its raw row is inserted.
bool ZIDEventWritePipeline::writeEvent(const std::shared_ptr<ZIDEvent>& event, bool isPublicEvent, bool isRealtime,
                                       const ZIDRemoteConfig& config) {
  auto database = context_.database();
  auto persisted = context_.persistedConfig();
  Error error;
  // No value means the query failed; false means a name not stored before, which must pass the
  // cardinality limit if it is public.
  auto known = database->hasEventAggregatesWithName(event->name(), &error);
  if (!known) {
    ZIDMonitorLog(1, 23063, "Cannot query event aggregates. Name, error", {event->name(), error.description()});
    return false;
  }
  if (!*known) {
    if (isPublicEvent) {
      auto count = database->publicEventCount(&error);
      if (!count) {
        ZIDMonitorLog(1, 23064, "Cannot query event count. Error", {error.description()});
        return false;
      }
      // Only a new public name is refused: with a limit of 3, a count of 2 admits the third name
      // and a count of 3 refuses a fourth, while known names go on being written.
      if (*count >= config.maxEventNameCardinality()) {
        ZIDMonitorLog(1, 23065, "Cannot set event. Reached limit on set events. Name", {event->name()});
        ZIDLogErrorEvent(8);
        return false;
      }
    }
    // The zeroed record makes the name known, so its next event skips the limit.
    auto fresh = ZIDEventAggregates::initWithName(event->name(), 0, 0, 0, 0);
    if (!fresh || !database->updateEventAggregates(fresh, &error)) {
      ZIDMonitorLog(1, 23066, "Data loss. Cannot record event aggregates. Error", {error.description()});
      return false;
    }
  }
  // Raised when the identifiers show a new advertising ID, which a group's first event refreshes
  // (or every event outside a group): read once a group while it is down, and again after each
  // attempt to set the property, which lowers it once a user ID lets the property be set.
  if (ZIDKeptForGroup(inGroup_, advertisingIDReset_,
                      [&] { return context_.shouldSetLastAdvertisingIDResetUserProperty(); })) {
    context_.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    advertisingIDReset_.reset();
  }
  auto properties = database->storedUserAttributes(&error);
  if (!properties) {
    ZIDMonitorLog(1, 23067, "Data loss. Cannot query user properties. Error", {error.description()});
    return false;
  }
  const bool firstOpen = std::string_view(event->name()) == "_f";
  const bool sessionExpired = eventSessionExpired_ ? *eventSessionExpired_ : context_.isSessionExpired();
  auto metadata = metadata_.metadata(context_, properties, sessionExpired);
  if (!metadata) return false;
  auto deviceID = ZMPBGetString(metadata.get(), ZMPBMeasurementBundle::resettable_device_id);
  // A first open written without a device ID raises the persisted flag. The first later event that
  // has an ID finds it up and schedules "_fx", which lowers it.
  if (persisted) {
    if (deviceID && !deviceID->empty()) {
      if (persisted->unmatchedFirstOpenWithoutIDFA()) logFirstOpenConsentedEvent(event->timestamp());
    } else if (firstOpen) {
      persisted->setUnmatchedFirstOpenWithoutIDFA(true);
    }
  }
  int64_t fingerprint = 0;
  // The metadata record comes first, because the raw event is inserted with the fingerprint this
  // call fills in.
  if (!database->insertIfNotExistsRawEventMetadataEncoding(metadata_.encoding(), &error, &fingerprint)) {
    ZIDMonitorLog(1, 23068, "Data loss. Cannot record event metadata. Error", {error.description()});
    return false;
  }
  if (!database->makeRoomForRawEvent()) return false;
  // The insert is the transaction's last write: once it succeeds, nothing below fails.
  if (!database->insertRawEvent(event, fingerprint, isRealtime, &error, true)) {
    ZIDMonitorLog(1, 23071, "Data loss. Cannot record raw event. Error", {error.description()});
    return false;
  }
  // Counted only after the row is in, so a failed first open does not advance the number. A
  // missing or unreadable count reads as 0 and becomes "1"; the largest value stays put instead of
  // overflowing.
  if (firstOpen) {
    int64_t count = ZIDFirstOpenCountValue(context_.previousFirstOpenCount());
    if (count < std::numeric_limits<int64_t>::max()) ++count;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, count);
    context_.setPreviousFirstOpenCount(std::string(text));
  }
  if (debugLinesHeard())
    ZIDMonitorLog(7, 23072, "Event logged. Event name, event params",
                  {event->name(), ZIDEventParametersLogText(*event)});
  return true;
}

// Called while another event's transaction is still open, so it gathers the parameters now and
// leaves the write of "_fx" to a block on the worker queue.
void ZIDEventWritePipeline::logFirstOpenConsentedEvent(double timestamp) {
  auto persisted = context_.persistedConfig();
  if (!persisted) return;
  // Lowered before scheduling, so that the events written until the block runs, and "_fx" itself,
  // do not schedule another.
  persisted->setUnmatchedFirstOpenWithoutIDFA(false);
  // The stored count already includes the first open that raised the flag, so one is taken off: 3
  // gives 2, 1 gives 0, and a missing count stays at 0.
  int64_t previous = std::max<int64_t>(ZIDFirstOpenCountValue(context_.previousFirstOpenCount()) - 1, 0);
  int64_t unwatched = 0;
  if (auto database = context_.database()) {
    auto firstInstall = database->userAttributeWithName("_fi", nullptr);
    if (firstInstall && firstInstall->value()) {
      const auto& value = *firstInstall->value();
      double number = value.isInt64() ? double(value.int64Value()) : value.doubleValue();
      // Only a numeric "_fi" below 1, such as 0, gives 1; a missing property or one of another
      // type leaves 0.
      if ((value.isInt64() || value.isDouble()) && number < 1) unwatched = 1;
    }
  }
  Value::Dictionary parameters;
  parameters.set("_pfo", ZIDValue::wrap(ZIDValue::initWithInt64(previous)));
  parameters.set("_uwa", ZIDValue::wrap(ZIDValue::initWithInt64(unwatched)));
  // A weak reference, so that the waiting block does not keep the pipeline alive; if it has gone
  // by then, the event is not written.
  std::weak_ptr<ZIDEventWritePipeline> weakSelf = weak_from_this();
  context_.scheduler().scheduleOnWorkerQueueBlockID("ZIDMeasurement:988", [weakSelf, parameters, timestamp] {
    auto self = weakSelf.lock();
    if (!self) return;
    // Carries the time of the event that brought the device ID, not the time the block runs.
    auto event = ZIDEvent::initWithOrigin("auto", false, "_fx", timestamp, 0, parameters);
    if (!event) return;
    // The mark survives isRealtimeEvent at any count, since "_fx" is exempt from the realtime
    // limit.
    event->setRealtime(true);
    self->writeEventOnWorkerQueue(event);
  });
}
