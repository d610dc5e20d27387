// A writer of the XML property-list form, the counterpart of the XML reader: the platform's text,
// laid out as the lists written on Linux have always been (a tab a level, data in lines that shorten
// with their depth), so that a list written again is the same file.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class XMLPropertyListWriter {
 public:
  // The text of plist, or nullopt with the reason in *failure when plist holds what a property list
  // cannot (the values BinaryPropertyListWriter refuses).
  static std::optional<Data> write(const Value& plist, size_t maximumDepth, std::string* failure);
};
