// Audience evaluation as the raw-event bundling drives it: one timestamps cache from the first
// evaluation of a bundle until the bundle's audience results are taken, so every evaluation of the
// pass sees the times recorded before it. Worker queue only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

class ZIDAudience;
class ZIDAudienceTimestampsCache;
class ZIDEvent;
class ZMPBAudienceLeafFilterResult;
class ZMPBUserAttribute;

class ZIDAudienceBundlingPass {
 public:
  explicit ZIDAudienceBundlingPass(std::shared_ptr<ZIDAudience> audience);
  ~ZIDAudienceBundlingPass();

  // Starts a pass with a fresh cache, whatever a pass that never took its results (its bundle
  // rolled back) left in the old one.
  void begin();
  // Also starts the pass's cache afresh: times it loaded before the clearing are out of date.
  bool clearEvaluationResultsForSessionScopedFilters();
  // With the event's stored counters (read by its name).
  bool evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>& event);
  // Without an evaluation time the property's last-set time counts.
  bool evaluateFiltersForUserProperty(const ZMPBUserAttribute& property, bool withEvaluationTime,
                                      double evaluationTime);
  // Ends the pass; nullopt when the results could not be read or rolled over.
  std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> audienceResultsForBundling();

 private:
  ZIDAudienceTimestampsCache& cache();

  std::shared_ptr<ZIDAudience> audience_;
  std::unique_ptr<ZIDAudienceTimestampsCache> cache_;
};
