// String values.
#include "sdk/measurement/script/ZMPStringValue.h"

#include "sdk/measurement/script/ZMPStringCommandEvaluator.h"

ZMPValueRef ZMPStringValue::stringValueWithUTF8(std::string_view text) {
  return ZMPStringValueWith(ZMPStringFromUTF8(text));
}

ZMPValueRef ZMPStringValue::applyWithName(const ZMPString& name, const ZMPValueArray& arguments,
                                          const ZMPScopeRef& scope, Error* error) {
  return ZMPStringCommandEvaluator::sharedInstance().evaluateCommand(name, value_, arguments, scope, error);
}

bool ZMPStringValue::shallowEquals(const ZMPRuntimeValue& other,
                                   std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const {
  return static_cast<const ZMPStringValue&>(other).value_ == value_;
}
