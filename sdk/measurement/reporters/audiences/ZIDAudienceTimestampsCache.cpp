// Dynamic and sequence filter times of one bundling pass.
#include "sdk/measurement/reporters/audiences/ZIDAudienceTimestampsCache.h"

#include <algorithm>
#include <cmath>

#include "sdk/measurement/engine/database/ZIDAudienceFilters.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBDynamicFilterResultTimestamp.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/messages/ZMPBSequenceFilterResultTimestamp.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

namespace {

// Messages carry whole seconds; the fraction is dropped.
int64_t wholeSeconds(double seconds) { return static_cast<int64_t>(std::trunc(seconds)); }

}  // namespace

// Copies what the cache needs, so both kinds of filter take one path through
// addEvaluationTimestamp. The values are positional and must follow the order of the struct's
// fields; two swapped flags would still compile. The last one, true, makes sequence times
// accumulate.
ZIDAudienceFilter ZIDAudienceFilter::of(const ZIDEventFilter& filter) {
  return {filter.audienceID(), filter.filterID(),   filter.isSessionScoped(),
          filter.isDynamic(),  filter.isSequence(), true};
}

// The closing false sends sequence times to setUserPropertyTimestamp, which replaces the earlier
// time instead of adding to it.
ZIDAudienceFilter ZIDAudienceFilter::of(const ZIDPropertyFilter& filter) {
  return {filter.audienceID(), filter.filterID(),   filter.isSessionScoped(),
          filter.isDynamic(),  filter.isSequence(), false};
}

// ---- ZIDSequenceTimestampsCache ----

std::shared_ptr<ZIDSequenceTimestampsCache>
ZIDSequenceTimestampsCache::initWithAudienceID(std::optional<int32_t> audienceID) {
  // Only a missing ID is refused; 0 is an ID like any other.
  if (!audienceID) return nullptr;
  return std::make_shared<ZIDSequenceTimestampsCache>(*audienceID);
}

std::optional<std::vector<double>> ZIDSequenceTimestampsCache::sequenceTimestampsForFilterID(int32_t filterID) const {
  auto found = timestamps_.find(filterID);
  if (found == timestamps_.end()) return std::nullopt;
  return found->second;
}

void ZIDSequenceTimestampsCache::addEventFilterTimestamp(double timestamp, int32_t filterID) {
  // Creates the list for a new filter ID. A new list always receives the time below, so no list
  // stays empty and back() is valid on later calls.
  auto& times = timestamps_[filterID];
  if (!times.empty()) {
    // An earlier time is only logged, not refused. It is still appended, which is why the messages
    // are sorted when built.
    if (times.back() > timestamp) {
      ZIDMonitor::sharedMonitor()->logWithLevel(5, 42000,
                                                "Adding a sequence timestamp less than the last added timestamp");
    }
    // Messages hold whole seconds, so a second time within the same one would repeat a value:
    // after 100.2, a time of 100.9 is dropped, while 101.0 is kept.
    if (wholeSeconds(times.back()) == wholeSeconds(timestamp)) return;
  }
  times.push_back(timestamp);
}

void ZIDSequenceTimestampsCache::setUserPropertyTimestamp(double timestamp, int32_t filterID) {
  auto& times = timestamps_[filterID];
  if (!times.empty() && times.back() > timestamp) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 42001,
                                              "Setting a sequence timestamp less than the last set timestamp");
  }
  // Replaces the time even when the new one is earlier: 200 followed by 150 logs the warning and
  // leaves 150.
  times.assign(1, timestamp);
}

std::vector<std::shared_ptr<ZMPBSequenceFilterResultTimestamp>>
ZIDSequenceTimestampsCache::sequenceFilterResultTimestamps() const {
  std::vector<std::shared_ptr<ZMPBSequenceFilterResultTimestamp>> messages;
  for (const auto& [filterID, times] : timestamps_) {
    auto message = ZMPBSequenceFilterResultTimestamp::initWithMessageInfo();
    ZMPBSetInt32(message.get(), ZMPBSequenceFilterResultTimestamp::filter_id, filterID);
    // Sorts a copy, because the stored order must stay as recorded for the comparisons with the
    // last time. Times added as 100, 102, 101 go out as 100, 101, 102.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    Value::Array values;
    for (double time : sorted) values.push_back(Value(static_cast<long long>(wholeSeconds(time))));
    if (!values.empty()) ZMPBSetArray(message.get(), ZMPBSequenceFilterResultTimestamp::eval_timestamps, values);
    messages.push_back(message);
  }
  return messages;
}

// ---- ZIDAudienceTimestampsCache ----

void ZIDAudienceTimestampsCache::populateCachedTimestamps(const ZIDFilterResult* result, int32_t audienceID) {
  // The two kinds are checked separately, since addEvaluationTimestamp may already have created an
  // entry for one of them. That entry counts as loaded and its stored times are then skipped, so
  // call this before adding times for the audience.
  bool needsDynamic = !dynamicTimestamps_.count(audienceID);
  bool needsSequence = !sequenceTimestamps_.count(audienceID);
  if (!needsDynamic && !needsSequence) return;

  // Empty data gives an empty record; data that does not decode is read as empty too.
  std::shared_ptr<ZMPBResultData> record;
  if (result && !result->currentResults().empty()) record = ZMPBResultData::initWithBuffer(result->currentResults());
  if (!record) record = ZMPBResultData::initWithMessageInfo();

  if (needsDynamic) {
    // Creates the entry even when the record has no times, which marks the audience as loaded. If
    // a filter ID occurs twice in the record, the later entry wins.
    auto& loaded = dynamicTimestamps_[audienceID];
    auto entries =
        ZMPBGetMessageArray<ZMPBDynamicFilterResultTimestamp>(record.get(), ZMPBResultData::dynamic_filter_timestamps);
    for (const auto& entry : entries.value_or(std::vector<std::shared_ptr<ZMPBDynamicFilterResultTimestamp>>{})) {
      loaded[ZMPBGetInt32(entry.get(), ZMPBDynamicFilterResultTimestamp::filter_id)] =
          static_cast<double>(ZMPBGetInt64(entry.get(), ZMPBDynamicFilterResultTimestamp::eval_timestamp));
    }
  }
  if (needsSequence) {
    auto cache = std::make_shared<ZIDSequenceTimestampsCache>(audienceID);
    auto entries = ZMPBGetMessageArray<ZMPBSequenceFilterResultTimestamp>(record.get(),
                                                                          ZMPBResultData::sequence_filter_timestamps);
    for (const auto& entry : entries.value_or(std::vector<std::shared_ptr<ZMPBSequenceFilterResultTimestamp>>{})) {
      auto times = ZMPBGetArray(entry.get(), ZMPBSequenceFilterResultTimestamp::eval_timestamps);
      // back() below needs at least one time, so an entry without any is passed over.
      if (!times || times->empty()) continue;
      // Only the last time of a stored sequence is carried into the new pass.
      cache->addEventFilterTimestamp(static_cast<double>(times->back().integerValue()),
                                     ZMPBGetInt32(entry.get(), ZMPBSequenceFilterResultTimestamp::filter_id));
    }
    // Stored even when empty: the audience then answers an empty list instead of nullopt, and is
    // not loaded again.
    sequenceTimestamps_[audienceID] = cache;
  }
}

// The sequence flag is tested first, so a filter that is both sequence and dynamic is recorded as
// a sequence only. A filter with none of the three flags leaves no time.
void ZIDAudienceTimestampsCache::addEvaluationTimestamp(double timestamp, const ZIDAudienceFilter& filter) {
  if (filter.sequence) {
    auto& cache = sequenceTimestamps_[filter.audienceID];
    // The lookup gives a null pointer for an audience not seen before, so its cache is made here.
    if (!cache) cache = std::make_shared<ZIDSequenceTimestampsCache>(filter.audienceID);
    if (filter.isEventFilter) {
      cache->addEventFilterTimestamp(timestamp, filter.filterID);
    } else {
      cache->setUserPropertyTimestamp(timestamp, filter.filterID);
    }
    return;
  }
  if (!filter.dynamic && !filter.sessionScoped) return;
  auto& times = dynamicTimestamps_[filter.audienceID];
  auto stored = times.find(filter.filterID);
  // Keeps the latest time per filter: with 100 stored, 90 is ignored and 100.5 replaces it. An
  // equal time also takes the logging branch.
  if (stored == times.end() || timestamp > stored->second) {
    times[filter.filterID] = timestamp;
  } else {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        5, 6037, "Candidate evaluation timestamp is earlier than cached evaluation timestamp");
  }
}

std::vector<std::shared_ptr<ZMPBDynamicFilterResultTimestamp>>
ZIDAudienceTimestampsCache::dynamicTimestampsForAudienceID(int32_t audienceID) const {
  std::vector<std::shared_ptr<ZMPBDynamicFilterResultTimestamp>> messages;
  // Uses find because a lookup must not create an entry, which populateCachedTimestamps would take
  // for a loaded audience.
  auto found = dynamicTimestamps_.find(audienceID);
  if (found == dynamicTimestamps_.end()) return messages;
  for (const auto& [filterID, time] : found->second) {  // the map keeps filter IDs ascending
    auto message = ZMPBDynamicFilterResultTimestamp::initWithMessageInfo();
    ZMPBSetInt32(message.get(), ZMPBDynamicFilterResultTimestamp::filter_id, filterID);
    // The fraction is kept while comparing and dropped only here: 100.9 is written as 100.
    ZMPBSetInt64(message.get(), ZMPBDynamicFilterResultTimestamp::eval_timestamp, wholeSeconds(time));
    messages.push_back(message);
  }
  return messages;
}

std::optional<std::vector<std::shared_ptr<ZMPBSequenceFilterResultTimestamp>>>
ZIDAudienceTimestampsCache::sequenceTimestampsForAudienceID(int32_t audienceID) const {
  auto found = sequenceTimestamps_.find(audienceID);
  // nullopt means that nothing was loaded or recorded for the audience; a loaded audience without
  // sequence times gives an empty list.
  if (found == sequenceTimestamps_.end() || !found->second) return std::nullopt;
  return found->second->sequenceFilterResultTimestamps();
}
