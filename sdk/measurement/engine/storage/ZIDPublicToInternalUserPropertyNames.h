// The fixed map from public user-property names to the SDK's internal short names, as the
// engine's storage names it: the model's reserved user-property table.
#pragma once

#include <map>
#include <string>

#include "sdk/measurement/model/validation/ZIDNameTables.h"

// Built once, whichever thread asks first.
inline const std::map<std::string, std::string>& ZIDPublicToInternalUserPropertyNames() {
  return ZIDReservedUserPropertyNameMap();
}
