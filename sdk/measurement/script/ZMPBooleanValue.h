// A boolean value; the runtime uses the two shared instances.
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// Wraps one bool that is set at construction and has no setter, which lets two instances be shared
// by all callers. The conversions read it directly and never set an error.
class ZMPBooleanValue : public ZMPRuntimeValue {
 public:
  // Public because make_shared constructs the shared instances through it.
  explicit ZMPBooleanValue(bool value) : ZMPRuntimeValue(ZMPValueKind::Boolean), value_(value) {}
  static const ZMPValueRef& booleanValueWithBool(bool value);
  bool value() const { return value_; }
  ZMPString stringValueOrError(Error*) const override { return value_ ? u"true" : u"false"; }
  double doubleValueOrError(Error*) const override { return value_ ? 1 : 0; }
  bool booleanValueOrError(Error*) const override { return value_; }
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const override;

 private:
  bool value_;
};
