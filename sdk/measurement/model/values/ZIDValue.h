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

// The readers of a measurement value, over its type and stored object (ZIDValue and ZIDValueView).
template <class Self> class ZIDValueReaders {
 public:
  bool isDouble() const { return type() == ZIDValueTypeDouble; }
  double doubleValue() const { return isDouble() ? stored().doubleValue() : 0.0; }
  bool isInt64() const { return type() == ZIDValueTypeInt64; }
  int64_t int64Value() const { return isInt64() ? stored().integerValue() : 0; }
  bool isString() const { return type() == ZIDValueTypeString; }
  // "" when the type is another.
  const std::string& stringValue() const { return isString() ? stored().asString() : emptyString(); }
  bool isArray() const { return type() == ZIDValueTypeArray; }
  // Empty when the type is another.
  const Value::Array& arrayValue() const { return isArray() ? stored().asArray() : emptyArray(); }
  std::string description() const { return describe(type(), stored()); }

 private:
  ZIDValueType type() const { return static_cast<const Self&>(*this).valueType(); }
  const Value& stored() const { return static_cast<const Self&>(*this).value(); }
  static const std::string& emptyString() {
    static const std::string empty;
    return empty;
  }
  static const Value::Array& emptyArray() {
    static const Value::Array empty;
    return empty;
  }
  static std::string describe(ZIDValueType type, const Value& value) {
    return type == ZIDValueTypeArray ? value.description() : value.stringValue();
  }
};

// Immutable; shared between events and copies.
class ZIDValue : public ZIDValueReaders<ZIDValue> {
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
  // Text and numbers (booleans become 0 or 1) in the plain form a parameter dictionary stores them
  // in (see ZIDValueView): text as it is, a 64-bit integer or a double (also an unsigned number past
  // the signed range); null for anything else.
  static Value plainScalar(const Value& object);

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

  std::shared_ptr<ZIDValue> copy() const { return std::make_shared<ZIDValue>(valueType_, value_); }
  // Same type and equal stored objects: the integer 1 and the double 1.0 differ.
  bool isEqual(const ZIDValue& other) const;
  bool operator==(const ZIDValue& other) const { return isEqual(other); }
  size_t hash() const;

 private:
  ZIDValueType valueType_;
  Value value_;
};

// A look at a parameter's measurement value in either form a parameter dictionary holds it in:
// wrapped (a ZIDValue object), or plain: text, a 64-bit integer or a double stored as it is, which
// is how the sanitiser stores a parameter's number or text (no shared object made, counted and
// freed per parameter). Valid while the Value it looks at is.
class ZIDValueView : public ZIDValueReaders<ZIDValueView> {
 public:
  // Nothing for any other object (null, a boolean, a bare array or dictionary, another object).
  static std::optional<ZIDValueView> of(const Value& object) {
    switch (object.type()) {
      // An unsigned number past the signed range reads as the double it is stored as.
      case Value::Type::Integer:
        return ZIDValueView(object.isUnsigned() ? ZIDValueTypeDouble : ZIDValueTypeInt64, object, object);
      case Value::Type::Real: return ZIDValueView(ZIDValueTypeDouble, object, object);
      case Value::Type::String: return ZIDValueView(ZIDValueTypeString, object, object);
      case Value::Type::Object:
        if (const ZIDValue* wrapped = ZIDValue::inObject(object))
          return ZIDValueView(wrapped->valueType(), wrapped->value(), object);
        return std::nullopt;
      default: return std::nullopt;
    }
  }

  ZIDValueType valueType() const { return valueType_; }
  // The stored object: the wrapped value's, or the plain value itself.
  const Value& value() const { return *value_; }
  // The value as a shared ZIDValue: the wrapped one itself, or a new one holding the plain value.
  std::shared_ptr<ZIDValue> retained() const;

 private:
  ZIDValueView(ZIDValueType valueType, const Value& value, const Value& object)
      : valueType_(valueType), value_(&value), object_(&object) {}
  ZIDValueType valueType_;
  const Value* value_;
  const Value* object_;
};

// The platform class name of a dynamic object, for log contexts ("NSString", "NSNumber"...): the
// messages' names (ZMPBClassNameOfValue) and "ZIDValue" for a measurement value.
std::string ZIDClassNameOfObject(const Value& object);
