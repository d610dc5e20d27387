// Readable names and parameter blocks for measurement log lines: in debug mode an internal name
// is shown with its public name and a parameter dictionary as a sorted, indented block.
#pragma once

#include <string>

#include "platform/foundation/Value.h"
#include "sdk/measurement/model/validation/ZIDNameTables.h"

std::string ZIDEventNameForLog(const Value& name);
std::string ZIDParameterNameForLog(const Value& name);
// "_exp_" names show as "experiment_id (name)" in every mode.
std::string ZIDUserPropertyNameForLog(const Value& name);
std::string ZIDInternalNameForLog(const Value& name, const ZIDNameMap& map);
std::string ZIDDescriptionForLog(const Value& value);
std::string ZIDDictionaryDescriptionForLog(const Value& value, const std::string& indent);
std::string ZIDArrayDescriptionForLog(const Value& value);
// The plain description of a dynamic value, showing wrapped ZIDValues by their own description.
std::string ZIDObjectDescription(const Value& value);
