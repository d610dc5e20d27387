// One bundling pass of audience evaluation with its timestamps cache.
#include "sdk/measurement/reporters/audiences/ZIDAudienceBundlingPass.h"

#include "sdk/measurement/messages/ZMPBAudienceLeafFilterResult.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/reporters/audiences/ZIDAudience.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceStore.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceTimestampsCache.h"

ZIDAudienceBundlingPass::ZIDAudienceBundlingPass(std::shared_ptr<ZIDAudience> audience)
    : audience_(std::move(audience)) {}

ZIDAudienceBundlingPass::~ZIDAudienceBundlingPass() = default;

// The cache is made on first use after a reset, so the evaluations of one pass share it. The
// returned reference is good until the next reset of cache_.
ZIDAudienceTimestampsCache& ZIDAudienceBundlingPass::cache() {
  if (!cache_) cache_ = std::make_unique<ZIDAudienceTimestampsCache>();
  return *cache_;
}

void ZIDAudienceBundlingPass::begin() { cache_.reset(); }

// The cache is dropped even when there is no audience, in which case the answer is false.
bool ZIDAudienceBundlingPass::clearEvaluationResultsForSessionScopedFilters() {
  cache_.reset();
  return audience_ && audience_->clearEvaluationResultsForSessionScopedFilters();
}

// False when there is no audience or no event; nothing is evaluated then and no cache is created.
bool ZIDAudienceBundlingPass::evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>& event) {
  if (!audience_ || !event) return false;
  // Missing counters are left to the filter check, which refuses count filters without them.
  auto aggregates = audience_->store()->eventAggregatesWithName(event->name(), nullptr);
  return audience_->evaluateFiltersForEvent(*event, aggregates.get(), &cache());
}

bool ZIDAudienceBundlingPass::evaluateFiltersForUserProperty(const ZMPBUserAttribute& property, bool withEvaluationTime,
                                                             double evaluationTime) {
  if (!audience_) return false;
  // evaluationTime is ignored unless withEvaluationTime is set, so a time of 0 can still be passed
  // on as a real time.
  return audience_->evaluateFiltersForNanoUserProperty(
      &property, &cache(), withEvaluationTime ? std::optional<double>(evaluationTime) : std::nullopt);
}

std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>>
ZIDAudienceBundlingPass::audienceResultsForBundling() {
  std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> results;
  // A failed call drops whatever it left in results. Having no audience gives nullopt too, so
  // callers cannot tell the two cases apart.
  if (!audience_ || !audience_->resultsForBundling(&results)) results.reset();
  // The cache goes on failure as well, so the next evaluation starts afresh even without begin().
  cache_.reset();
  return results;
}
