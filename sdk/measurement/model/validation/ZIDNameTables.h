// The fixed name tables of the measurement SDK: public to internal event and parameter names, the
// ad-impression names the application may log, the reverse event map, the reserved user-property
// names and the ecommerce events. Each is built once and shared, immutable.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

using ZIDNameMap = std::map<std::string, std::string>;

const ZIDNameMap& ZIDPublicToInternalEventNameMap();
// A key of ZIDPublicToInternalEventNameMap.
bool ZIDIsPublicEventNameWithInternalName(std::string_view name);
const ZIDNameMap& ZIDAdImpressionEventNameMap();
// "_cmp" maps back to "za_campaign".
const ZIDNameMap& ZIDInternalToPublicEventNameMap();
const ZIDNameMap& ZIDPublicToInternalParameterNameMap();
// The public user-property names and their internal names; the keys are reserved.
const ZIDNameMap& ZIDReservedUserPropertyNameMap();
// One of the 20 events whose parameters may hold an "items" array.
bool ZIDIsEcommerceEventName(std::string_view name);
