// Event sampling at bundling time.
#include "sdk/measurement/engine/pipeline/ZIDEventSampler.h"

#include <map>
#include <stdlib.h>

#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"

namespace {

// Sampling of one bundle's events, with its state held per event name. sampleEvents loads the
// stored aggregates into a cache, decides on the events in input order, and then copies the cached
// sampling fields back to the stored rows. Each decision updates the cache entry that the next
// event of that name reads, so the order of events matters. Kept events are the caller's own
// objects, and the sampling parameters are added to them in place.
std::vector<std::shared_ptr<ZMPBEventParam>> paramsOf(const ZMPBEvent& event) {
  return ZMPBGetMessageArray<ZMPBEventParam>(&event, ZMPBEvent::params)
      .value_or(std::vector<std::shared_ptr<ZMPBEventParam>>{});
}

void addIntegerParameter(ZMPBEvent& event, const std::string& name, int64_t value, int64_t failureCode,
                         const char* failureMessage) {
  auto params = paramsOf(event);
  // An existing parameter wins: its value stays as it is, so adding the same name twice leaves one
  // entry.
  if (ZIDEventParamsContainName(params, name)) return;
  auto param = ZMPBEventParam::initWithMessageInfo();
  if (!param) {
    ZIDMonitorLog(2, failureCode, failureMessage);
    return;
  }
  ZMPBSetString(param.get(), ZMPBEventParam::name, name);
  ZMPBSetInt64(param.get(), ZMPBEventParam::int_value, value);
  params.push_back(param);
  // params is a local list, so the new parameter reaches the event only when the whole list is set
  // again.
  ZMPBSetMessageArray(&event, ZMPBEvent::params, params);
}

std::optional<int64_t> integerParameter(const ZMPBEvent& event, const std::string& name) {
  for (const auto& param : paramsOf(event)) {
    // Both tests must hold. A parameter of the right name without an integer value is passed over
    // and the search goes on.
    if (ZMPBGetString(param.get(), ZMPBEventParam::name) == name &&
        ZMPBHasField(param.get(), ZMPBEventParam::int_value))
      return ZMPBGetInt64(param.get(), ZMPBEventParam::int_value);
  }
  return std::nullopt;
}

}  // namespace

bool ZIDEventParamsContainName(const std::vector<std::shared_ptr<ZMPBEventParam>>& params, const std::string& name) {
  for (const auto& param : params) {
    if (param && ZMPBGetString(param.get(), ZMPBEventParam::name) == name) {
      ZIDMonitorLog(4, 23156, "Event parameter already exists. Parameter name", {name});
      return true;
    }
  }
  return false;
}

void ZIDAddSamplingRateParameter(ZMPBEvent& event, int64_t rate) {
  addIntegerParameter(event, kZIDSamplingRateParameter, rate, 23153, "Failed to create sampling rate parameter");
}

void ZIDAddExemptFromSamplingParameter(ZMPBEvent& event) {
  addIntegerParameter(event, kZIDExemptFromSamplingParameter, 1, 23158,
                      "Failed to create exempt from sampling parameter");
}

// The offset moves the day boundary: 86399 s with offset 60 gives 89999 / 86400, so day 1, while
// offset 0 gives day 0. Truncation puts times just before zero in day 0 as well.
int32_t ZIDAccountDay(double seconds, int32_t offsetMinutes) {
  int32_t offsetSeconds = offsetMinutes * 60;
  return static_cast<int32_t>((seconds + offsetSeconds) / 86400.0);
}

ZIDEventSampler::ZIDEventSampler(ZIDMeasurementContext& context, RandomSource random)
    : context_(context), random_(std::move(random)) {
  // Calling an empty std::function throws, so the default is put in here and the roll can call the
  // source without a test.
  if (!random_) random_ = [](uint32_t upperBound) { return arc4random_uniform(upperBound); };
}

// A false answer makes sampleEvents keep the event without a roll and without a sampling rate
// parameter.
bool ZIDEventSampler::canEventBeSampled(const ZMPBEvent& event) const {
  const ZIDMeasurementSettings& settings = context_.remoteSettings();
  if (!settings.isEventSamplingEnabled()) return false;
  std::string name = ZMPBGetString(&event, ZMPBEvent::name).value_or("");
  if (!settings.eventHasSamplingRate(name)) return false;
  // Rates must be above 1 because sampleEvents casts them to unsigned: -1 would turn into
  // 4294967295.
  if (settings.samplingRateForEvent(name) <= 1) {
    ZIDMonitorLog(5, 23154, "Invalid sampling rate provided", {name});
    return false;
  }
  return true;
}

// Keeps one event in rate on average: for rate 10 the source answers 0 to 9, and only 0 keeps the
// event.
bool ZIDEventSampler::isEventBundledAfterRoll(uint32_t rate) const {
  // A rate of 0 would be an empty range; such a rate never reaches here (rates above 1 only).
  return rate <= 1 || random_(rate) == 0;
}

std::optional<std::vector<std::shared_ptr<ZMPBEvent>>>
ZIDEventSampler::sampleEvents(const std::vector<std::shared_ptr<ZMPBEvent>>& events, Error* error) {
  auto database = context_.database();
  if (!database) {
    setError(error, ZIDErrorWithCode(kZIDErrorCodeOperationFailed, "Database is not open"));
    return std::nullopt;
  }
  Error queryError;
  auto stored = database->allEventAggregates(&queryError);
  if (!stored) {
    ZIDMonitorLog(1, 23157, "Unable to query all event aggregates for cache. error", {queryError.description()});
    setError(error, queryError);
    return std::nullopt;
  }
  std::map<std::string, std::shared_ptr<ZIDEventAggregates>> cache;
  for (const auto& aggregates : *stored) {
    if (aggregates) cache[aggregates->name()] = aggregates;
  }
  // Names without stored aggregates still get an entry, so that one bundle counts their day once;
  // only stored names are written back below.
  auto entryFor = [&](const std::string& name) {
    // The reference matters: operator[] inserts a null pointer for a new name, and the assignment
    // below fills that slot in the cache itself.
    auto& entry = cache[name];
    if (!entry) entry = ZIDEventAggregates::initWithName(name, 0, 0, 0, 0);
    return entry;
  };

  int32_t offsetMinutes = context_.remoteSettings().analyticsAccountTimeZoneOffsetMinutes();
  std::vector<std::shared_ptr<ZMPBEvent>> kept;
  kept.reserve(events.size());
  for (const auto& event : events) {
    if (!event) continue;
    std::string name = ZMPBGetString(event.get(), ZMPBEvent::name).value_or("");
    if (name.empty()) {
      ZIDMonitorLog(2, 23155, "Dropping event at sampling. Event has no name");
      continue;
    }
    double timestamp = static_cast<double>(ZMPBGetInt64(event.get(), ZMPBEvent::timestamp_millis)) / 1000.0;
    int32_t day = ZIDAccountDay(timestamp, offsetMinutes);
    auto entry = entryFor(name);
    // Events that are not sampled still record their day, so if the name gets a rate later that
    // day, the day's first occurrence has already been counted.
    if (!canEventBeSampled(*event)) {
      entry->setLastBundledTimestamp(timestamp);
      entry->setLastBundledDay(day);
      kept.push_back(event);
      continue;
    }
    int32_t rate = context_.remoteSettings().samplingRateForEvent(name);
    // Set before the roll, so a dropped event also leaves the current rate in the aggregates.
    entry->setLastSamplingRate(rate);
    if (isEventBundledAfterRoll(static_cast<uint32_t>(rate))) {
      entry->setLastSampledComplexEventID(std::nullopt);
      entry->setLastBundledTimestamp(timestamp);
      entry->setLastBundledDay(day);
      ZIDAddSamplingRateParameter(*event, rate);
      kept.push_back(event);
      continue;
    }
    int32_t lastDay = entry->lastBundledDay();
    // Day 0 stands for no recorded day. The event's own previous timestamp then decides whether
    // the name already occurred on this day.
    if (lastDay == 0) {
      double previous = static_cast<double>(ZMPBGetInt64(event.get(), ZMPBEvent::previous_timestamp_millis)) / 1000.0;
      lastDay = ZIDAccountDay(previous, offsetMinutes);
    }
    // Reached only after a lost roll. With last day 19999, two losing events on day 20000 end
    // differently: the first is kept with both parameters and sets the day to 20000, the second is
    // dropped. The test is for inequality, so an event dated before the last bundled day is kept
    // too.
    if (lastDay != day) {
      entry->setLastBundledTimestamp(timestamp);
      entry->setLastBundledDay(day);
      ZIDAddSamplingRateParameter(*event, rate);
      ZIDAddExemptFromSamplingParameter(*event);
      entry->setLastExemptFromSampling(true);
      kept.push_back(event);
    } else if (auto complexID = integerParameter(*event, kZIDComplexEventIDParameter)) {
      // The event is dropped here; only its complex event ID is remembered, until a later winning
      // roll clears it.
      entry->setLastSampledComplexEventID(*complexID);
    }
  }

  // Each row is read again and only the sampling fields are copied, so its other fields keep their
  // stored values.
  for (const auto& [name, entry] : cache) {
    Error readError;
    auto aggregates = database->eventAggregatesWithName(name, &readError);
    if (!aggregates) {
      if (!ZIDErrorIsSet(readError)) continue;  // not stored: nothing to keep
      ZIDMonitorLog(1, 23151, "Unable to query event aggregates to update database. Name, error",
                    {name, readError.description()});
      setError(error, readError);
      return std::nullopt;
    }
    // Zero means that the entry holds no bundled time, so the row's timestamp is left alone.
    if (entry->lastBundledTimestamp() != 0) aggregates->setLastBundledTimestamp(entry->lastBundledTimestamp());
    aggregates->setLastSamplingRate(entry->lastSamplingRate());
    aggregates->setLastSampledComplexEventID(entry->lastSampledComplexEventID());
    aggregates->setLastExemptFromSampling(entry->lastExemptFromSampling());
    aggregates->setLastBundledDay(entry->lastBundledDay());
    Error writeError;
    // The first failure ends the write-back and the kept list is not returned. This function opens
    // no transaction, so it does not undo rows updated for earlier names.
    if (!database->updateEventAggregates(aggregates, &writeError)) {
      ZIDMonitorLog(1, 23152, "Failed to update event aggregates after removing removing events due to sampling. Error",
                    {writeError.description()});
      setError(error, writeError);
      return std::nullopt;
    }
  }
  return kept;
}
