// The undefined value: one shared instance.
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// Holds no state beyond its kind and converts to the text "undefined" and to false. shallowEquals
// answers true without looking at the other value, so its result means something only once the
// caller has matched the kinds.
class ZMPUndefinedValue : public ZMPRuntimeValue {
 public:
  ZMPUndefinedValue() : ZMPRuntimeValue(ZMPValueKind::Undefined) {}
  static const ZMPValueRef& sharedInstance();
  ZMPString stringValueOrError(Error*) const override { return u"undefined"; }
  double doubleValueOrError(Error*) const override;
  bool booleanValueOrError(Error*) const override { return false; }
  ZMPValueRef applyWithName(const ZMPString& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                            Error* error) override;
  bool shallowEquals(const ZMPRuntimeValue&,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const override {
    return true;
  }
};
