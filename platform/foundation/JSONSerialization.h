// JSON text to and from values (the platform's NSJSONSerialization): integers, reals and
// booleans keep their kind, dictionaries keep their key order, failures are errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

enum JSONReadingOptions : unsigned {
  JSONReadingMutableContainers = 1 << 0,  // accepted; values are always mutable here
  JSONReadingMutableLeaves = 1 << 1,      // accepted; values are always mutable here
  JSONReadingFragmentsAllowed = 1 << 2,   // a top level other than an array or object
};

enum JSONWritingOptions : unsigned {
  JSONWritingPrettyPrinted = 1 << 0,
  JSONWritingSortedKeys = 1 << 1,
  JSONWritingFragmentsAllowed = 1 << 2,
  JSONWritingWithoutEscapingSlashes = 1 << 3,
};

class JSONSerialization {
 public:
  // Nesting deeper than this is refused on reading and writing, so hostile input cannot
  // exhaust the stack.
  static constexpr size_t kMaximumDepth = 512;

  // nullopt with an error of kCocoaErrorDomain / 3840 when the text is not JSON (or not UTF-8,
  // or a fragment without JSONReadingFragmentsAllowed). JSON null reads as a null Value.
  static std::optional<Value> JSONObjectWithData(const Data& data, unsigned options = 0, Error* error = nullptr);
  static std::optional<Value> JSONObjectWithString(std::string_view text, unsigned options = 0, Error* error = nullptr);

  // nullopt with an error of kCocoaErrorDomain / kPropertyListWriteInvalidError when the value
  // holds a date, data, an object, a non-finite number or text that is not UTF-8, or when the
  // top level is not an array or dictionary without JSONWritingFragmentsAllowed.
  static std::optional<Data> dataWithJSONObject(const Value& object, unsigned options = 0, Error* error = nullptr);
  static std::optional<std::string> stringWithJSONObject(const Value& object, unsigned options = 0,
                                                         Error* error = nullptr);

  // Whether dataWithJSONObject would succeed without options.
  static bool isValidJSONObject(const Value& object);
};
