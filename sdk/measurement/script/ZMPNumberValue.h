// A number value (IEEE double); a new object per result.
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPNumberValue : public ZMPRuntimeValue {
 public:
  explicit ZMPNumberValue(double value) : ZMPRuntimeValue(ZMPValueKind::Number), value_(value) {}
  double value() const { return value_; }
  ZMPString stringValueOrError(Error*) const override { return ZMPStringFromDouble(value_); }
  double doubleValueOrError(Error*) const override { return value_; }
  bool booleanValueOrError(Error*) const override { return !(value_ == 0 || value_ != value_); }
  // NaN equals NaN here, unlike the script's == and ===.
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const override;
  // Counts the number towards the memory a run keeps.
  void markInto(ZMPMarker& marker) override;

 private:
  double value_;
};
