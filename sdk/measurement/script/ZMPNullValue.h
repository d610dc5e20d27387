// The null value: one shared instance.
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// Converts without an error to the text null, the number 0 and the condition false, whereas
// calling a method on it fails.
class ZMPNullValue : public ZMPRuntimeValue {
 public:
  ZMPNullValue() : ZMPRuntimeValue(ZMPValueKind::Null) {}
  static const ZMPValueRef& sharedInstance();
  ZMPString stringValueOrError(Error*) const override { return u"null"; }
  double doubleValueOrError(Error*) const override { return 0; }
  bool booleanValueOrError(Error*) const override { return false; }
  ZMPValueRef applyWithName(const ZMPString& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                            Error* error) override;
  bool shallowEquals(const ZMPRuntimeValue&,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const override {
    // Nulls hold no state to compare, so the caller must already have matched the kinds.
    return true;
  }
};
