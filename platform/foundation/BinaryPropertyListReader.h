// A strict reader of the binary property-list form: every offset, size and reference is
// checked, reference cycles and runaway sharing are refused.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class BinaryPropertyListReader {
 public:
  static constexpr size_t kMaximumDepth = 512;
  // Without shared containers a list of n bytes holds fewer than n values; this bound on the
  // values built (shared ones counted each time) leaves room and stops exponential sharing.
  static size_t maximumValues(size_t byteCount) { return 8 * byteCount + 1024; }

  // The top value, or nullopt with the reason in *failure.
  static std::optional<Value> read(const Data& data, std::string* failure);
};
