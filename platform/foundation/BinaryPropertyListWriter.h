// A writer of the binary property-list form ("bplist00"), the counterpart of the strict reader:
// every value written once, in the order it is met, with the smallest integer, offset and
// reference sizes that hold what is written.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class BinaryPropertyListWriter {
 public:
  // The bytes of plist, or nullopt with the reason in *failure when plist holds what a property
  // list cannot (null, objects, text or keys that are not UTF-8, keys with NUL, dates that are
  // not finite, more than maximumDepth nested arrays and dictionaries).
  static std::optional<Data> write(const Value& plist, size_t maximumDepth, std::string* failure);
};
