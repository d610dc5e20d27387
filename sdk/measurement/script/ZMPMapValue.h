// A map value: an object of named properties.
#pragma once

#include "sdk/measurement/script/ZMPObjectValue.h"

// A property holder whose conversions ignore its contents: the text is fixed, the number is NaN
// and the truth value is true even when it is empty.
class ZMPMapValue : public ZMPObjectValue {
 public:
  ZMPMapValue() : ZMPObjectValue(ZMPValueKind::Map) {}
  ZMPString stringValueOrError(Error*) const override { return u"[object Object]"; }
  double doubleValueOrError(Error*) const override;
  bool booleanValueOrError(Error*) const override { return true; }
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const override;
};
