// Whether an event or a user property satisfies one audience filter, and whether an audience
// definition from the configuration is acceptable. Answers are YES, NO or nullopt (not evaluated,
// with the reason logged to the monitor).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Error.h"

class ZIDEventAggregates;
class ZIDUserAttribute;
class ZIDValue;
class ZMPBAudience;
class ZMPBEventFilter;
class ZMPBFilter;
class ZMPBNumberFilter;
class ZMPBPropertyFilter;
class ZMPBStringFilter;

using ZIDFilterAnswer = std::optional<bool>;
using ZIDEventParameters = std::map<std::string, std::shared_ptr<ZIDValue>>;

// Error codes of the audience definition check.
inline constexpr int64_t kZIDAudienceErrorCodeAudience = 9;
inline constexpr int64_t kZIDAudienceErrorCodeEventFilter = 10;
inline constexpr int64_t kZIDAudienceErrorCodePropertyFilter = 11;

// The configuration limits the definition check applies (the remote configuration's settings;
// defaults as there).
struct ZIDAudienceLimits {
  int32_t maxFiltersPerAudience = 10;
  int32_t maxParametersPerFilter = 25;
};

struct ZIDAudienceComparisonValues {
  std::optional<Decimal> comparisonValue;
  std::optional<Decimal> minComparisonValue;
  std::optional<Decimal> maxComparisonValue;
  bool valid = false;
};

bool ZIDValidateAudience(const ZMPBAudience* audience, const std::set<int32_t>& acceptedAudienceIDs,
                         const ZIDAudienceLimits& limits, Error* error);
bool ZIDIsValidNumberFilter(const ZMPBNumberFilter* filter);
bool ZIDIsValidStringFilter(const ZMPBStringFilter* filter);

ZIDFilterAnswer ZIDEvaluateEventFilter(const ZMPBEventFilter* filter, const std::string& eventName,
                                       const ZIDEventParameters& parameters, const ZIDEventAggregates* aggregates);
ZIDFilterAnswer ZIDEvaluatePropertyFilter(const ZMPBPropertyFilter* filter, const ZIDUserAttribute* attribute);
ZIDFilterAnswer ZIDEvaluateParameterValue(const ZMPBFilter* filter, const ZIDValue* value);
ZIDFilterAnswer ZIDEvaluateDoubleNumberFilter(const ZMPBNumberFilter* filter, double value);
ZIDFilterAnswer ZIDEvaluateInt64NumberFilter(const ZMPBNumberFilter* filter, int64_t value);
ZIDFilterAnswer ZIDEvaluateDecimalNumberFilter(const ZMPBNumberFilter* filter, const Decimal& value);
ZIDFilterAnswer ZIDEvaluateStringFilter(const ZMPBStringFilter* filter, const std::optional<std::string>& value);
