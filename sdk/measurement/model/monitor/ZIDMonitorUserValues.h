// The monitor's rule for the messages whose contexts carry a user's value (an event parameter, a
// user property, the user ID, a consent setting, a user activity): while debug mode is off such a
// context is shown by its kind and size, never by its content.
#pragma once

#include <cstdint>

#include "platform/foundation/Value.h"

// The positions of the contexts of a message code that carry a user's value (bit i: context i);
// 0 for a code whose contexts carry none.
uint32_t ZIDMonitorUserValuePositions(int64_t messageCode);
// What a line shows of such a context while debug mode is off: "(text of 12 characters)",
// "(number)", "(dictionary of 2 entries)"...
Value ZIDMonitorUserValueFreeContext(const Value& context);
