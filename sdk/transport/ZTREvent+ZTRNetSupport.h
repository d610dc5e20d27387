// Network-information and event-code values of an event, kept as one JSON object in its custom bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Data.h"

class ZTREvent;

inline constexpr const char* kZTRNeedsNetworkConnectionInfoKey = "needs_network_connection_info";
inline constexpr const char* kZTRNetworkConnectionInfoKey = "network_connection_info";
inline constexpr const char* kZTREventCodeInfoKey = "event_code_info";

void setNeedsNetworkConnectionInfoPopulated(ZTREvent& event, bool needsNetworkConnectionInfoPopulated);
bool needsNetworkConnectionInfoPopulated(const ZTREvent& event);
void setNetworkConnectionInfoData(ZTREvent& event, const std::optional<Data>& networkConnectionInfoData);
std::optional<Data> networkConnectionInfoData(const ZTREvent& event);
// nullopt removes the code.
void setEventCode(ZTREvent& event, std::optional<int64_t> eventCode);
std::optional<int64_t> eventCode(const ZTREvent& event);
