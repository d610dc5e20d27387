// The event the editing scripts see: a name, a timestamp and parameters of strings and numbers,
// with the normalisation that keeps a parameter's stored kind when a script writes it.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The object to store for newValue under name, given what is stored there now (null when nothing).
Value ZMPNormalizeParameterValue(const std::string& name, const Value& storedValue, const Value& newValue);

class ZMPEvent {
 public:
  ZMPEvent() = default;
  ZMPEvent(std::string name, double timestamp, Value::Dictionary parameters)
      : name_(std::move(name)), timestamp_(timestamp), parameters_(std::move(parameters)) {}
  static ZMPEvent initWithName(std::string name, double timestamp, Value::Dictionary parameters) {
    return ZMPEvent(std::move(name), timestamp, std::move(parameters));
  }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  double timestamp() const { return timestamp_; }
  void setTimestamp(double timestamp) { timestamp_ = timestamp; }
  const Value::Dictionary& parameters() const { return parameters_; }

  // The stored object, or nothing.
  std::optional<Value> parameterForName(const std::string& name) const;
  bool hasParameterName(const std::string& name) const { return parameters_.contains(name); }
  // Null removes the parameter; anything else is stored normalised against the stored value.
  void setParameter(const Value& value, const std::string& name);

  // Same name, timestamps within the double epsilon, the same parameters with numbers of the
  // same kind (both floating-point or both integer).
  bool isEqualToEvent(const ZMPEvent& other) const;

  // What copying the event costs: its parameters, and the bytes of its texts.
  size_t parameterCount() const { return parameters_.size(); }
  size_t textBytes() const;

 private:
  std::string name_;
  double timestamp_ = 0;
  Value::Dictionary parameters_;
};
