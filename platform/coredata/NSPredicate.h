// Fetch predicates: the comparisons of one attribute with one value that the stores use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class NSManagedObject;

class NSPredicate {
 public:
  enum class Operator { Equal, NotEqual };

  // Formats "key = %@", "key == %@", "key != %@", "key <> %@", also with %K for the key taken
  // from the arguments, and "TRUEPREDICATE". The arguments fill the placeholders in order.
  // Throws NSInvalidArgumentException for any other format or a missing argument.
  static std::shared_ptr<NSPredicate> predicateWithFormat(const std::string& format, std::vector<Value> arguments = {});
  static std::shared_ptr<NSPredicate> predicateWithValue(bool value);

  bool isConstant() const { return key_.empty(); }
  bool constantValue() const { return constant_; }
  const std::string& key() const { return key_; }
  Operator comparison() const { return operator_; }
  const Value& value() const { return value_; }

  // Evaluates against an object's current values (used for unsaved changes).
  bool evaluateWithObject(const NSManagedObject& object) const;
  std::string predicateFormat() const;

 private:
  std::string key_;
  Operator operator_ = Operator::Equal;
  Value value_;
  bool constant_ = true;
};
