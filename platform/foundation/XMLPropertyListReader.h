// A strict reader of the XML property-list form: the elements of the form alone, each closed where
// it should be, text that is UTF-8, numbers, dates and data that read whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/ReadingLimits.h"
#include "platform/foundation/Value.h"

class XMLPropertyListReader {
 public:
  // The top value, or nullopt with the reason in *failure; every value, string, key and data is
  // counted against the budget before it is built.
  static std::optional<Value> read(std::string_view text, ReadingBudget& budget, std::string* failure);
};
