// One attribute of an entity in an object model: its name, value type and optionality.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

enum NSAttributeType {
  NSUndefinedAttributeType = 0,
  NSInteger16AttributeType = 100,
  NSInteger32AttributeType = 200,
  NSInteger64AttributeType = 300,
  NSDecimalAttributeType = 400,
  NSDoubleAttributeType = 500,
  NSFloatAttributeType = 600,
  NSStringAttributeType = 700,
  NSBooleanAttributeType = 800,
  NSDateAttributeType = 900,
  NSBinaryDataAttributeType = 1000,
};

class NSAttributeDescription {
 public:
  NSAttributeDescription() = default;
  NSAttributeDescription(std::string name, NSAttributeType type, bool optional = true)
      : name_(std::move(name)), attributeType_(type), optional_(optional) {}

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  NSAttributeType attributeType() const { return attributeType_; }
  void setAttributeType(NSAttributeType type) { attributeType_ = type; }
  bool isOptional() const { return optional_; }
  void setOptional(bool optional) { optional_ = optional; }

  // Whether value (not null) is of a class this attribute holds.
  bool acceptsValue(const Value& value) const;

  // The type's name in model resources ("String", "Decimal", "Integer 64", ...), and back.
  static const char* nameForAttributeType(NSAttributeType type);
  static NSAttributeType attributeTypeForName(const std::string& name);  // Undefined when unknown

 private:
  std::string name_;
  NSAttributeType attributeType_ = NSUndefinedAttributeType;
  bool optional_ = true;
};
