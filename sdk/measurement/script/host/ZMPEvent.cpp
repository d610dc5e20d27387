// Event parameters and their normalisation.
#include "sdk/measurement/script/host/ZMPEvent.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace {

// Truncated toward zero and held within the 64-bit range (NaN gives 0), as a stored integer.
Value truncatedInteger(const Value& number) {
  // An integer is passed on as it is; only floating-point numbers need the steps below.
  if (!number.isReal()) return Value(number.integerValue());
  double d = std::trunc(number.doubleValue());
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return Value(int64_t{0});
  // As a double this constant rounds up to 2^63, the first value past the range, so equality must
  // be caught as well.
  if (d >= 9223372036854775807.0) return Value(INT64_MAX);
  if (d <= -9223372036854775808.0) return Value(INT64_MIN);
  return Value(static_cast<int64_t>(d));
}

bool isFloatingPoint(const Value& v) { return v.isReal(); }

}  // namespace

// The order of the rules matters. A new 2.9 becomes 2 under "_syn" whatever is stored, and also
// under "count" over a stored integer. It stays 2.9 over a stored floating-point number or under
// another name starting with an underscore, and becomes text over a stored string.
Value ZMPNormalizeParameterValue(const std::string& name, const Value& storedValue, const Value& newValue) {
  if (!newValue.isNumber()) return newValue;
  if (name == "_syn" || name == "_err" || name == "_el") return truncatedInteger(newValue);
  if (storedValue.isNumber()) {
    if (isFloatingPoint(storedValue)) return newValue;
    if (!name.empty() && name[0] == '_') return newValue;
    return truncatedInteger(newValue);
  }
  if (storedValue.isString()) return Value(newValue.stringValue());
  return newValue;
}

std::optional<Value> ZMPEvent::parameterForName(const std::string& name) const {
  const Value* value = parameters_.find(name);
  if (!value) return std::nullopt;
  return *value;
}

void ZMPEvent::setParameter(const Value& value, const std::string& name) {
  if (value.isNull()) {
    parameters_.remove(name);
    return;
  }
  // The old value is looked up before set replaces it, because its kind decides how the new one is
  // stored.
  const Value* stored = parameters_.find(name);
  parameters_.set(name, ZMPNormalizeParameterValue(name, stored ? *stored : Value(), value));
}

namespace {
// Adds up string bytes through nested arrays and dictionaries, keys included; a number counts as
// 0.
size_t textBytesOf(const Value& value) {
  if (value.isString()) return value.asString().size();
  size_t bytes = 0;
  if (value.isArray()) {
    for (const Value& item : value.asArray()) bytes += textBytesOf(item);
  } else if (value.isDictionary()) {
    for (const auto& [key, item] : value.asDictionary()) bytes += key.size() + textBytesOf(item);
  }
  return bytes;
}
}  // namespace

size_t ZMPEvent::textBytes() const {
  size_t bytes = name_.size();
  for (const auto& [key, value] : parameters_) bytes += key.size() + textBytesOf(value);
  return bytes;
}

bool ZMPEvent::isEqualToEvent(const ZMPEvent& other) const {
  if (this == &other) return true;
  // Written as a negated comparison so that a NaN timestamp makes two separate events differ.
  if (!(std::fabs(timestamp_ - other.timestamp_) <= DBL_EPSILON)) return false;
  // With equal counts, finding each of these keys in the other event is enough.
  if (name_ != other.name_ || parameters_.count() != other.parameters_.count()) return false;
  for (const auto& [key, value] : parameters_) {
    const Value* theirs = other.parameters_.find(key);
    if (!theirs) return false;
    if (value.isNumber() || theirs->isNumber()) {
      if (!value.isNumber() || !theirs->isNumber()) return false;
      // An integer 1 and a floating-point 1.0 count as different.
      if (isFloatingPoint(value) != isFloatingPoint(*theirs)) return false;
      bool equal = isFloatingPoint(value) ? value.doubleValue() == theirs->doubleValue()
                                          : value.integerValue() == theirs->integerValue();
      if (!equal) return false;
      continue;
    }
    if (!(value == *theirs)) return false;
  }
  return true;
}
