// Backend targets of the event transport, QoS tiers and upload conditions.
#pragma once

#include <cstdint>
#include <string>

using ZTRTarget = long;
inline constexpr ZTRTarget kZTRTargetTest = 999;
inline constexpr ZTRTarget kZTRTargetCCT = 1000;
inline constexpr ZTRTarget kZTRTargetFLL = 1001;
inline constexpr ZTRTarget kZTRTargetCSH = 1002;
inline constexpr ZTRTarget kZTRTargetINT = 1003;

using ZTREventQoS = long;
inline constexpr ZTREventQoS kZTREventQoSUnknown = 0;
inline constexpr ZTREventQoS kZTREventQoSTelemetry = 1;
inline constexpr ZTREventQoS kZTREventQoSDaily = 2;
inline constexpr ZTREventQoS kZTREventQoSDefault = 3;
inline constexpr ZTREventQoS kZTREventQoSFast = 4;
inline constexpr ZTREventQoS kZTREventQoSWifiOnly = 5;

using ZTRUploadConditions = unsigned;
inline constexpr ZTRUploadConditions ZTRUploadConditionsNoNetwork = 1;
inline constexpr ZTRUploadConditions ZTRUploadConditionsMobileData = 2;
inline constexpr ZTRUploadConditions ZTRUploadConditionsWifiData = 4;
inline constexpr ZTRUploadConditions ZTRUploadConditionsHighPriority = 16;

// The name used in the upload User-Agent: "zct", "zll", "csh", "int", else "unknown".
std::string ZTRTargetName(ZTRTarget target);
