// The null value.
#include "sdk/measurement/script/ZMPNullValue.h"

#include "sdk/measurement/script/ZMPError.h"

// Builds the one shared null on first use, which C++ makes thread-safe for a local static, and
// fails method calls on null with an error.
const ZMPValueRef& ZMPNullValue::sharedInstance() {
  static const ZMPValueRef instance = std::make_shared<ZMPNullValue>();
  return instance;
}

ZMPValueRef ZMPNullValue::applyWithName(const ZMPString&, const ZMPValueArray&, const ZMPScopeRef&, Error* error) {
  ZMPSetError(error, kZMPErrorMethodCallOnNothing);
  return ZMPUndefined();
}
