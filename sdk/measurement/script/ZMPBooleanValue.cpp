// Boolean values.
#include "sdk/measurement/script/ZMPBooleanValue.h"

// The shared instances are created on the first call and kept in statics, so the returned
// reference stays valid after the call.
const ZMPValueRef& ZMPBooleanValue::booleanValueWithBool(bool value) {
  static const ZMPValueRef yes = std::make_shared<ZMPBooleanValue>(true);
  static const ZMPValueRef no = std::make_shared<ZMPBooleanValue>(false);
  return value ? yes : no;
}

bool ZMPBooleanValue::shallowEquals(const ZMPRuntimeValue& other,
                                    std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const {
  // The cast is unchecked: other must already be known to be a boolean.
  return static_cast<const ZMPBooleanValue&>(other).value_ == value_;
}
