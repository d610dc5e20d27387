// Audience evaluation on the device: keeps the audience definitions of the remote configuration
// and evaluates every stored event and user-property change against their filters, keeping per
// audience which filters were evaluated and which hold. Runs on the engine's worker queue only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/measurement/reporters/audiences/ZIDAudienceFilterMatching.h"

class ZIDAudienceSettings;
class ZIDAudienceStore;
class ZIDAudienceTimestampsCache;
class ZIDDatabase;
class ZIDEvent;
class ZIDFilterResult;
class ZIDUserAttribute;
class ZMPBAudience;
class ZMPBAudienceLeafFilterResult;
class ZMPBUserAttribute;

// Filter f is bit f % 64 (least significant first) of word f / 64 of the status and result words.
inline constexpr int32_t ZIDResultBitIndex(int32_t filterID) { return filterID % 64; }
inline constexpr int32_t ZIDResultWordIndex(int32_t filterID) { return filterID / 64; }
bool ZIDHasAnyResultBit(const std::vector<uint64_t>& words);

// The user property a stored user-property message holds; nullptr when it holds no value.
std::shared_ptr<ZIDUserAttribute> ZIDUserAttributeFromNanoUserProperty(const ZMPBUserAttribute* property);

class ZIDAudience {
 public:
  // Settings nullptr: the remote configuration's defaults.
  static std::shared_ptr<ZIDAudience> initWithDatabase(std::shared_ptr<ZIDDatabase> database,
                                                       std::shared_ptr<const ZIDAudienceSettings> settings = nullptr);
  static std::shared_ptr<ZIDAudience> initWithStore(std::shared_ptr<ZIDAudienceStore> store,
                                                    std::shared_ptr<const ZIDAudienceSettings> settings = nullptr);
  ZIDAudience(std::shared_ptr<ZIDAudienceStore> store, std::shared_ptr<const ZIDAudienceSettings> settings);

  // Replaces all stored definitions with the configuration's audiences (invalid ones skipped).
  bool updateAudiences(const std::vector<std::shared_ptr<ZMPBAudience>>& audiences);
  bool maybeDeleteStaleFilterResults(const std::set<int32_t>& newAudienceIDs);

  // The cache may be nullptr (a fresh one is used). Timestamps are seconds since 1970.
  bool evaluateFiltersForEvent(const ZIDEvent& event, const ZIDEventAggregates* eventAggregates,
                               ZIDAudienceTimestampsCache* audienceTimestampsCache);
  bool evaluateFiltersForEventName(const std::string& eventName, const ZIDEventParameters& eventParameters,
                                   const ZIDEventAggregates* eventAggregates, double eventTimestamp,
                                   ZIDAudienceTimestampsCache* audienceTimestampsCache);
  bool evaluateFiltersForUserProperty(const ZIDUserAttribute& userProperty,
                                      ZIDAudienceTimestampsCache* audienceTimestampsCache, double evaluationTimestamp);
  // Evaluation time nullopt: the property's last-set time.
  bool evaluateFiltersForNanoUserProperty(const ZMPBUserAttribute* userProperty,
                                          ZIDAudienceTimestampsCache* audienceTimestampsCache,
                                          std::optional<double> evaluationTime);

  // The stored results as bundle messages; the current results roll over into the previous ones.
  // On failure the out list is nullopt and nothing is stored.
  bool resultsForBundling(std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>>* results);
  // At a session start: forgets the session-scoped filters' evaluations.
  bool clearEvaluationResultsForSessionScopedFilters();

  // Whether the filter has been evaluated and holds.
  static bool isFilterResult(const ZIDFilterResult* filterResult, int32_t filterID);
  // The result with the filter's new evaluation and the cache's times for the audience.
  static std::shared_ptr<ZIDFilterResult>
  updatedFilterResultWithFilterID(int32_t filterID, int32_t audienceID, const ZIDFilterResult* currentFilterResult,
                                  bool newEvaluationResult, const ZIDAudienceTimestampsCache* audienceTimestampsCache);

  const std::shared_ptr<ZIDAudienceStore>& store() const { return store_; }

 private:
  std::shared_ptr<ZIDAudienceStore> store_;
  std::shared_ptr<const ZIDAudienceSettings> settings_;
};
