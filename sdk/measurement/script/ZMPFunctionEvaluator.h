// The fallback for every command name no evaluator registered: the name is looked up as a
// variable and, when it holds a function, that function is called with the arguments.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"
#include "sdk/measurement/script/ZMPPropertyMap.h"

class ZMPFunctionEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPValueRef evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                              Error* error) override;
  // The same with the name's hash known.
  ZMPValueRef callFunctionNamed(const ZMPName& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                Error* error);
};
