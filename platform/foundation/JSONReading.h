// The JSON reader behind JSONSerialization: strict JSON text (RFC 8259, UTF-8) read into a value
// within a budget.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/ReadingLimits.h"
#include "platform/foundation/Value.h"

// The value of the whole text (any value at the top, white space around it), or nullopt with the
// reason in failure: text that is not JSON, a string that is not UTF-8 or holds a lone surrogate,
// a number out of a double's range, or a bound of limits passed. Integers that fit 64 bits stay
// integers; a repeated key keeps its first place and takes its last value.
std::optional<Value> JSONReadValue(std::string_view text, const ReadingLimits& limits, std::string& failure);
