// The platform module.
#include "sdk/measurement/script/ZMPRuntimePlatform.h"

#include <memory>

#include "sdk/measurement/script/ZMPFunctionGetVersion.h"

// Gives a function value its one property, getVersion, at construction; both ways of calling the
// value ignore their arguments, leave the error untouched and return undefined.
ZMPRuntimePlatform::ZMPRuntimePlatform() : ZMPFunctionValue(u"internal.platform") {
  setValueForProperty(std::make_shared<ZMPFunctionGetVersion>(), u"getVersion");
}

ZMPValueRef ZMPRuntimePlatform::invokeWithArguments(const ZMPValueArray&, const ZMPScopeRef&, Error*) {
  return ZMPUndefined();
}

ZMPValueRef ZMPRuntimePlatform::invokeWithEvaluatedArguments(const ZMPValueArray&, Error*) { return ZMPUndefined(); }
