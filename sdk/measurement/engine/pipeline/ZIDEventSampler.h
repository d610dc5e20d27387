// Event sampling at bundling time: of a sampled event name only one occurrence in the configured
// rate is uploaded (carrying "_sr"), except that the first occurrence on each account day is always
// kept (with "_efs"). The per-name state lives in the event aggregates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

class ZIDMeasurementContext;
class ZMPBEvent;
class ZMPBEventParam;

inline constexpr const char* kZIDSamplingRateParameter = "_sr";
inline constexpr const char* kZIDExemptFromSamplingParameter = "_efs";
inline constexpr const char* kZIDComplexEventIDParameter = "_eid";

// YES when the list holds a parameter of that name (then logs 23156).
bool ZIDEventParamsContainName(const std::vector<std::shared_ptr<ZMPBEventParam>>& params, const std::string& name);
// Appends "_sr" = rate unless the event has one already.
void ZIDAddSamplingRateParameter(ZMPBEvent& event, int64_t rate);
// Appends "_efs" = 1 unless the event has one already.
void ZIDAddExemptFromSamplingParameter(ZMPBEvent& event);

// The account day of a time: (t + offset minutes x 60) / 86400, truncated toward zero.
int32_t ZIDAccountDay(double seconds, int32_t offsetMinutes);

class ZIDEventSampler {
 public:
  // Answers a uniformly distributed integer in [0, upperBound).
  using RandomSource = std::function<uint32_t(uint32_t upperBound)>;

  // The context is not owned and must outlive the sampler. An empty source uses the system's
  // cryptographic random source.
  explicit ZIDEventSampler(ZIDMeasurementContext& context, RandomSource random = {});

  // The kept events in input order (each possibly with "_sr"/"_efs" added), or nullopt with error
  // when the event aggregates cannot be read or written. Runs on the worker queue.
  std::optional<std::vector<std::shared_ptr<ZMPBEvent>>>
  sampleEvents(const std::vector<std::shared_ptr<ZMPBEvent>>& events, Error* error);
  bool canEventBeSampled(const ZMPBEvent& event) const;
  bool isEventBundledAfterRoll(uint32_t rate) const;

 private:
  ZIDMeasurementContext& context_;  // unretained: the engine owns the sampler
  RandomSource random_;
};
