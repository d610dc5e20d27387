// The times at which dynamic, session-scoped and sequence audience filters were found true during
// one bundling pass, so that each audience's result record can carry them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ZIDEventFilter;
class ZIDFilterResult;
class ZIDPropertyFilter;
class ZMPBDynamicFilterResultTimestamp;
class ZMPBSequenceFilterResultTimestamp;

// What the caches need to know of a stored event or user-property filter.
struct ZIDAudienceFilter {
  int32_t audienceID = 0;
  int32_t filterID = 0;
  bool sessionScoped = false;
  bool dynamic = false;
  bool sequence = false;
  bool isEventFilter = false;

  static ZIDAudienceFilter of(const ZIDEventFilter& filter);
  static ZIDAudienceFilter of(const ZIDPropertyFilter& filter);
};

// One audience's sequence-filter times: filter ID -> times in seconds, in the order recorded.
class ZIDSequenceTimestampsCache {
 public:
  // nullptr for a missing audience ID.
  static std::shared_ptr<ZIDSequenceTimestampsCache> initWithAudienceID(std::optional<int32_t> audienceID);
  explicit ZIDSequenceTimestampsCache(int32_t audienceID) : audienceID_(audienceID) {}

  int32_t audienceID() const { return audienceID_; }
  // A copy of the filter's times; nullopt when none were recorded.
  std::optional<std::vector<double>> sequenceTimestampsForFilterID(int32_t filterID) const;
  // Appends an event time, unless the last time has the same whole second.
  void addEventFilterTimestamp(double timestamp, int32_t filterID);
  // A user property holds one time only: the last it was set.
  void setUserPropertyTimestamp(double timestamp, int32_t filterID);
  // One message per filter ID, ascending, with the times sorted ascending in whole seconds.
  std::vector<std::shared_ptr<ZMPBSequenceFilterResultTimestamp>> sequenceFilterResultTimestamps() const;

 private:
  int32_t audienceID_;
  std::map<int32_t, std::vector<double>> timestamps_;
};

class ZIDAudienceTimestampsCache {
 public:
  ZIDAudienceTimestampsCache() = default;

  // Loads the audience's stored times from its result (nullptr: none), once per audience.
  void populateCachedTimestamps(const ZIDFilterResult* result, int32_t audienceID);
  // Records a true evaluation of the filter at the time (seconds).
  void addEvaluationTimestamp(double timestamp, const ZIDAudienceFilter& filter);
  void addEvaluationTimestamp(double timestamp, const ZIDEventFilter& filter) {
    addEvaluationTimestamp(timestamp, ZIDAudienceFilter::of(filter));
  }
  void addEvaluationTimestamp(double timestamp, const ZIDPropertyFilter& filter) {
    addEvaluationTimestamp(timestamp, ZIDAudienceFilter::of(filter));
  }

  // Sorted by filter ID; empty when the audience has none.
  std::vector<std::shared_ptr<ZMPBDynamicFilterResultTimestamp>>
  dynamicTimestampsForAudienceID(int32_t audienceID) const;
  // nullopt when the audience has no sequence cache.
  std::optional<std::vector<std::shared_ptr<ZMPBSequenceFilterResultTimestamp>>>
  sequenceTimestampsForAudienceID(int32_t audienceID) const;

 private:
  std::map<int32_t, std::map<int32_t, double>> dynamicTimestamps_;
  std::map<int32_t, std::shared_ptr<ZIDSequenceTimestampsCache>> sequenceTimestamps_;
};
