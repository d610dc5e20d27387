// The "internal.platform" module: a function value whose "getVersion" property tells the
// runtime's version.
#pragma once

#include "sdk/measurement/script/ZMPFunctionValue.h"

class ZMPRuntimePlatform : public ZMPFunctionValue {
 public:
  ZMPRuntimePlatform();
  // Calling the module itself does nothing.
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;
};
