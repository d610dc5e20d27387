// Attribute value classes and the type names of model resources.
#include "platform/coredata/NSAttributeDescription.h"

#include <string_view>

namespace {
struct TypeName {
  NSAttributeType type;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {
    {NSInteger16AttributeType, "Integer 16"},
    {NSInteger32AttributeType, "Integer 32"},
    {NSInteger64AttributeType, "Integer 64"},
    {NSDecimalAttributeType, "Decimal"},
    {NSDoubleAttributeType, "Double"},
    {NSFloatAttributeType, "Float"},
    {NSStringAttributeType, "String"},
    {NSBooleanAttributeType, "Boolean"},
    {NSDateAttributeType, "Date"},
    {NSBinaryDataAttributeType, "Binary"},
};
}  // namespace

bool NSAttributeDescription::acceptsValue(const Value& value) const {
  switch (attributeType_) {
    case NSInteger16AttributeType:
    case NSInteger32AttributeType:
    case NSInteger64AttributeType:
    case NSDecimalAttributeType:
    case NSDoubleAttributeType:
    case NSFloatAttributeType:
    case NSBooleanAttributeType: return value.isNumber();
    case NSStringAttributeType: return value.isString();
    case NSDateAttributeType: return value.isDate();
    case NSBinaryDataAttributeType: return value.isData();
    case NSUndefinedAttributeType: return false;
  }
  return false;
}

const char* NSAttributeDescription::nameForAttributeType(NSAttributeType type) {
  for (const auto& entry : kTypeNames)
    if (entry.type == type) return entry.name.data();
  return "Undefined";
}

NSAttributeType NSAttributeDescription::attributeTypeForName(const std::string& name) {
  for (const auto& entry : kTypeNames)
    if (std::string_view(name) == entry.name) return entry.type;
  return NSUndefinedAttributeType;
}
