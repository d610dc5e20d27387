// The typed value of every event parameter and user property: a double, a 64-bit integer, a
// string, or an array of item dictionaries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "platform/foundation/Value.h"

enum ZIDValueType : int64_t {
  ZIDValueTypeDouble = 0,
  ZIDValueTypeInt64 = 1,
  ZIDValueTypeString = 2,
  ZIDValueTypeArray = 3,
};

// Immutable; shared between events and copies.
class ZIDValue {
 public:
  // Stores type and object as given, no checks.
  ZIDValue(ZIDValueType valueType, const Value& value) : valueType_(valueType), value_(value) {}
  ZIDValue(ZIDValueType valueType, Value&& value) : valueType_(valueType), value_(std::move(value)) {}
  // The stored object made in place from a number, without a move of a Value made for it.
  template <class Number>
  ZIDValue(std::in_place_t, ZIDValueType valueType, Number number) : valueType_(valueType), value_(number) {}

  static std::shared_ptr<ZIDValue> initWithDouble(double value);
  static std::shared_ptr<ZIDValue> initWithInt64(int64_t value);
  // nullptr (logged) for null or a non-string.
  static std::shared_ptr<ZIDValue> initWithString(const Value& string);
  // nullptr (logged) for null or a non-array; the elements are copied.
  static std::shared_ptr<ZIDValue> initWithArray(const Value& array);
  // A value handed over is returned as it is; text, numbers (booleans become 0 or 1) and, when
  // allowed, arrays are wrapped; anything else is refused (logged).
  static std::shared_ptr<ZIDValue> valueFromObject(const Value& object, bool allowArray = false);
  // Text and numbers (booleans become 0 or 1) as valueFromObject wraps them, made in `slot` for a
  // caller that places the value itself; false, the slot untouched, for anything else.
  static bool makeScalar(const Value& object, std::optional<ZIDValue>& slot);

  // The value inside a dynamic Value, when it holds one.
  static std::shared_ptr<ZIDValue> fromObject(const Value& object);
  // The same without taking a reference, for a look at it: valid while the Value holds it.
  static const ZIDValue* inObject(const Value& object) {
    const Value::ObjectRef* ref = object.objectRef();
    return ref && ref->type && *ref->type == typeid(ZIDValue) ? static_cast<const ZIDValue*>(ref->pointer.get())
                                                              : nullptr;
  }
  static bool isZIDValue(const Value& object) { return fromObject(object) != nullptr; }
  // A dynamic Value carrying this value (the form in which parameter dictionaries hold it).
  static Value wrap(std::shared_ptr<ZIDValue> value);

  ZIDValueType valueType() const { return valueType_; }
  const Value& value() const { return value_; }

  bool isDouble() const { return valueType_ == ZIDValueTypeDouble; }
  double doubleValue() const { return isDouble() ? value_.doubleValue() : 0.0; }
  bool isInt64() const { return valueType_ == ZIDValueTypeInt64; }
  int64_t int64Value() const { return isInt64() ? value_.integerValue() : 0; }
  bool isString() const { return valueType_ == ZIDValueTypeString; }
  // "" when the type is another.
  const std::string& stringValue() const;
  bool isArray() const { return valueType_ == ZIDValueTypeArray; }
  // Empty when the type is another.
  const Value::Array& arrayValue() const;

  std::string description() const;
  std::shared_ptr<ZIDValue> copy() const { return std::make_shared<ZIDValue>(valueType_, value_); }
  // Same type and equal stored objects: the integer 1 and the double 1.0 differ.
  bool isEqual(const ZIDValue& other) const;
  bool operator==(const ZIDValue& other) const { return isEqual(other); }
  size_t hash() const;

 private:
  ZIDValueType valueType_;
  Value value_;
};

// The platform class name of a dynamic object, for log contexts ("NSString", "NSNumber"...): the
// messages' names (ZMPBClassNameOfValue) and "ZIDValue" for a measurement value.
std::string ZIDClassNameOfObject(const Value& object);
