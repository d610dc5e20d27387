// The undefined value.
#include "sdk/measurement/script/ZMPUndefinedValue.h"

#include <limits>

#include "sdk/measurement/script/ZMPError.h"

// Builds the one shared undefined value on first use and hands out a reference to it. As a number
// it reads as NaN, and a method call on it records an error and still returns undefined.
const ZMPValueRef& ZMPUndefinedValue::sharedInstance() {
  static const ZMPValueRef instance = std::make_shared<ZMPUndefinedValue>();
  return instance;
}

double ZMPUndefinedValue::doubleValueOrError(Error*) const { return std::numeric_limits<double>::quiet_NaN(); }

ZMPValueRef ZMPUndefinedValue::applyWithName(const ZMPString&, const ZMPValueArray&, const ZMPScopeRef&, Error* error) {
  ZMPSetError(error, kZMPErrorMethodCallOnNothing);
  return ZMPUndefined();
}
