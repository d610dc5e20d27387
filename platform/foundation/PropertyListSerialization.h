// Property lists in the XML and binary forms to and from values (the platform's
// NSPropertyListSerialization); the form is detected on reading.
#pragma once

#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/ReadingLimits.h"
#include "platform/foundation/Value.h"

enum class PropertyListFormat { OpenStep = 1, XML = 100, Binary = 200 };

enum PropertyListMutabilityOptions : unsigned {
  PropertyListImmutable = 0,
  PropertyListMutableContainers = 1,           // accepted; values are always mutable here
  PropertyListMutableContainersAndLeaves = 2,  // accepted; values are always mutable here
};

class PropertyListSerialization {
 public:
  static constexpr size_t kMaximumDepth = 512;

  // Reads either form and reports which one in *format. nullopt with kCocoaErrorDomain / 3840 for
  // anything that is not a well-formed property list (old-style text lists included) and for a list
  // that passes the default budget of its size (ReadingLimits.h).
  static std::optional<Value> propertyListWithData(const Data& data, unsigned options = 0,
                                                   PropertyListFormat* format = nullptr, Error* error = nullptr);
  // The same within the caller's own budget.
  static std::optional<Value> propertyListWithData(const Data& data, unsigned options, const ReadingLimits& limits,
                                                   PropertyListFormat* format = nullptr, Error* error = nullptr);
  // nullopt with kCocoaErrorDomain / kPropertyListWriteInvalidError for values a property list
  // cannot hold (null, objects, text that is not UTF-8) and for the old-style text form.
  static std::optional<Data> dataWithPropertyList(const Value& plist, PropertyListFormat format, unsigned options = 0,
                                                  Error* error = nullptr);
  static bool propertyListIsValidForFormat(const Value& plist, PropertyListFormat format);
};
