// A strict reader of the binary property-list form: every offset, size and reference is
// checked, reference cycles and runaway sharing are refused.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/ReadingLimits.h"
#include "platform/foundation/Value.h"

class BinaryPropertyListReader {
 public:
  // The top value, or nullopt with the reason in *failure. Values, strings and data shared by
  // reference are counted against the budget each time they are built, so sharing cannot make a
  // small list into a large value.
  static std::optional<Value> read(const Data& data, ReadingBudget& budget, std::string* failure);
};
