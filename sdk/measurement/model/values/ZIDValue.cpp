// Construction, conversion and comparison of measurement values.
#include "sdk/measurement/model/values/ZIDValue.h"

#include <functional>

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

// Creates typed measurement values, directly from numbers or from dynamic Values after a check of
// their type, and wraps, compares and hashes them. The string, array and general factories log and
// return nullptr for input they refuse, so callers have to test the result. valueFromObject joins
// the paths: it hands back a value that is already wrapped, reduces scalars through plainScalar
// and leaves arrays to initWithArray.
std::string ZIDClassNameOfObject(const Value& object) {
  if (ZIDValue::isZIDValue(object)) return "ZIDValue";
  return ZMPBClassNameOfValue(object);
}

std::shared_ptr<ZIDValue> ZIDValue::initWithDouble(double value) {
  return std::make_shared<ZIDValue>(std::in_place, ZIDValueTypeDouble, value);
}

std::shared_ptr<ZIDValue> ZIDValue::initWithInt64(int64_t value) {
  return std::make_shared<ZIDValue>(std::in_place, ZIDValueTypeInt64, static_cast<long long>(value));
}

std::shared_ptr<ZIDValue> ZIDValue::initWithString(const Value& string) {
  if (string.isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 35002, "Cannot create String value with nil");
    return nullptr;
  }
  if (!string.isString()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 35003, "Cannot create String value with non-string value. Value",
                                              string);
    return nullptr;
  }
  return std::make_shared<ZIDValue>(ZIDValueTypeString, string);
}

std::shared_ptr<ZIDValue> ZIDValue::initWithArray(const Value& array) {
  if (array.isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 35004, "Cannot create Array value with nil");
    return nullptr;
  }
  if (!array.isArray()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 35005, "Cannot create Array value with non-array value. Value", array);
    return nullptr;
  }
  return std::make_shared<ZIDValue>(ZIDValueTypeArray, Value(Value::Array(array.asArray())));
}

std::shared_ptr<ZIDValue> ZIDValue::valueFromObject(const Value& object, bool allowArray) {
  if (object.isNull()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 35000, "Cannot create Value type with nil value");
    return nullptr;
  }
  if (auto value = fromObject(object)) return value;
  if (Value plain = plainScalar(object); !plain.isNull()) {
    // plainScalar gives only text, a double or a signed integer here, forms that ZIDValueView::of
    // accepts, so the optional can be read without a test. The type is taken before plain is moved
    // from.
    const ZIDValueType type = ZIDValueView::of(plain)->valueType();
    return std::make_shared<ZIDValue>(type, std::move(plain));
  }
  // Without allowArray an array falls through to the log below and is refused like a dictionary.
  if (object.isArray() && allowArray) return initWithArray(object);
  ZIDMonitor::sharedMonitor()->logWithLevel(
      0, 35001,
      "Cannot create Value type with unsupported value. The Value has to be NSNumber, NSString or NSArray (if "
      "supported). Value",
      object);
  return nullptr;
}

Value ZIDValue::plainScalar(const Value& object) {
  switch (object.type()) {
    case Value::Type::String: return object;
    case Value::Type::Real: return Value(object.doubleValue());
    // A boolean true becomes the integer 1, so it ends up with ZIDValueTypeInt64.
    case Value::Type::Bool: return Value(static_cast<long long>(object.integerValue()));
    // An unsigned number past the signed range keeps its value (and its sign) as a double; a
    // 64-bit integer would read it as a negative number.
    case Value::Type::Integer:
      return object.isUnsigned() ? Value(object.doubleValue()) : Value(static_cast<long long>(object.integerValue()));
    default: return Value();
  }
}

std::shared_ptr<ZIDValue> ZIDValue::fromObject(const Value& object) { return object.asObject<ZIDValue>(); }

Value ZIDValue::wrap(std::shared_ptr<ZIDValue> value) { return Value::object(std::move(value)); }

bool ZIDValue::isEqual(const ZIDValue& other) const { return valueType_ == other.valueType_ && value_ == other.value_; }

size_t ZIDValue::hash() const {
  size_t h = std::hash<std::string>()(value_.description());
  // Mixing in the type separates an integer from a double with the same description: the integer
  // changes the text's hash by 1 * 31 = 31, the double by 0 * 31 = 0, which leaves it as it is.
  return h ^ static_cast<size_t>(valueType_ * 31);
}

std::shared_ptr<ZIDValue> ZIDValueView::retained() const {
  // The view holds bare pointers, so this has to run while the Value looked at is alive; the
  // result may outlive it.
  if (auto wrapped = ZIDValue::fromObject(*object_)) return wrapped;
  return std::make_shared<ZIDValue>(valueType_, *value_);
}
