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

// The values of a JSON text as it is read, for a reader that keeps only what it needs of them
// instead of building a value of the whole. Strings and keys are views that last until the call
// returns.
class JSONEvents {
 public:
  virtual ~JSONEvents() = default;
  // An array or a dictionary begins; its values follow, each of a dictionary after its key, then
  // close(). A repeated key comes again with its new value, as in the text.
  virtual void open(bool dictionary) = 0;
  virtual void close() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void string(std::string_view text) = 0;
  // A number, true, false or null.
  virtual void scalar(const Value& value) = 0;
};

// Reads the whole text as JSONReadValue does, with the same checks and budget, handing its values
// to events instead of building them: false with the reason in failure for a text that
// JSONReadValue refuses (events may have had part of it by then).
bool JSONReadEvents(std::string_view text, const ReadingLimits& limits, JSONEvents& events, std::string& failure);
