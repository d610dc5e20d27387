// The fixed map from public user-property names to the SDK's internal short names.
#pragma once

#include <map>
#include <string>

// Built once, whichever thread asks first.
const std::map<std::string, std::string>& ZIDPublicToInternalUserPropertyNames();
