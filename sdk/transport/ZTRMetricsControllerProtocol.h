// The protocol of the component that counts a target's dropped events.
#pragma once

#include <memory>

#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "sdk/transport/ZTRStorageProtocol.h"

class ZTRMetrics;

using ZTREventDropReason = long;
inline constexpr ZTREventDropReason ZTREventDropReasonUnspecified = 0;
inline constexpr ZTREventDropReason ZTREventDropReasonExpired = 1;
inline constexpr ZTREventDropReason ZTREventDropReasonSizeLimit = 2;
inline constexpr ZTREventDropReason ZTREventDropReasonRejectedByServer = 5;

class ZTRMetricsControllerProtocol : public ZTRStorageDelegate {
 public:
  // Promise of null.
  virtual RIDUduzuvu::Ptr logEventsDroppedForReason(ZTREventDropReason reason, const ZTREventList& events) = 0;
  // Promise of Value::object(ZTRMetrics).
  virtual RIDUduzuvu::Ptr getAndResetMetrics() = 0;
  // Promise of null.
  virtual RIDUduzuvu::Ptr offerMetrics(const std::shared_ptr<ZTRMetrics>& metrics) = 0;
};
