// A strict reader of the XML property-list form: the elements of the form alone, each closed where
// it should be, text that is UTF-8, numbers, dates and data that read whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class XMLPropertyListReader {
 public:
  static constexpr size_t kMaximumDepth = 512;

  // The top value, or nullopt with the reason in *failure.
  static std::optional<Value> read(std::string_view text, std::string* failure);
};
