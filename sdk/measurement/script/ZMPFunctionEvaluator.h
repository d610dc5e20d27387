// The fallback for every command name no evaluator registered: the name is looked up as a
// variable and, when it holds a function, that function is called with the arguments.
#pragma once

#include "sdk/measurement/script/ZMPPropertyMap.h"
#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPFunctionEvaluator {
 public:
  // Undefined when the name does not hold a function.
  ZMPValueRef callFunctionNamed(const ZMPName& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                Error* error);
};
