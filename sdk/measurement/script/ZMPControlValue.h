// A control value carrying break, continue or return (with its data) up through the evaluator.
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// Represents a jump as a normal result, so it can climb through evaluation without a separate
// channel. The word in type_ tells the three kinds apart, and data_ holds what a return carries.
// Marking must pass data_ on, since a returned value may be reachable only from here.
class ZMPControlValue : public ZMPRuntimeValue {
 public:
  ZMPControlValue(ZMPString type, ZMPValueRef data);
  ~ZMPControlValue() override;
  static const ZMPValueRef& breakValue();
  static const ZMPValueRef& continueValue();
  static ZMPValueRef returnValueWithData(ZMPValueRef data);

  const ZMPString& type() const { return type_; }
  const ZMPValueRef& data() const { return data_; }
  bool isBreak() const { return type_ == u"break"; }
  bool isContinue() const { return type_ == u"continue"; }
  bool isReturn() const { return type_ == u"return"; }

  void markInto(ZMPMarker& marker) override { marker.push(data_.get()); }
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const override;

 private:
  ZMPString type_;
  ZMPValueRef data_;
};
