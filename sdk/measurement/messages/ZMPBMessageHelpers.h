// Helpers over particular messages: experiment flag values and audience filter results.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Value.h"

class ZMPBFlag;
class ZMPBResultData;

// Monitor codes of the flag helpers.
constexpr int kZMPBFlagNameNilCode = 850000;
constexpr int kZMPBFlagNameNotStringCode = 850001;
constexpr int kZMPBFlagValueInvalidCode = 850002;

// The flag's value: the first set of integer, floating, string and bool value; null when none is
// set or `flag` is null.
Value ZMPBFlagValue(const ZMPBFlag* flag);

// A new flag with `name` and one value field: text as the string value, a floating number as the
// floating value, any other number (booleans included) as the integer value. nullptr, with a
// level-1 monitor message, when the name is null or not text or the value is neither.
std::shared_ptr<ZMPBFlag> ZMPBFlagWithNameAndValue(const Value& name, const Value& value);

// Whether a filter's result is true: its bit (word id / 64, bit id % 64) is set in both `status`
// and `results`.
bool ZMPBResultDataFilterResult(const ZMPBResultData* data, int32_t filterId);
