// The native "getVersion" of the platform module: the runtime's version as a number.
#pragma once

#include "sdk/measurement/script/ZMPFunctionValue.h"

class ZMPFunctionGetVersion : public ZMPFunctionValue {
 public:
  ZMPFunctionGetVersion() : ZMPFunctionValue(u"getVersion") {}
  // The arguments are ignored (not evaluated).
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;
};
