// The methods of array values, a table from method name to handler.
#pragma once

#include <unordered_map>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPArrayValue;

// An array method: the receiver, evaluated arguments, scope, error out-parameter (never null).
using ZMPArrayMethodHandler = ZMPValueRef (*)(ZMPArrayValue& array, const ZMPValueArray& arguments,
                                              const ZMPScopeRef& scope, Error* error);

class ZMPArrayCommandEvaluator {
 public:
  static ZMPArrayCommandEvaluator& sharedInstance();
  ZMPArrayCommandEvaluator();
  // Unknown names fail with code 17; the arguments are evaluated before the handler runs.
  ZMPValueRef evaluateCommand(const ZMPString& name, ZMPArrayValue& array, const ZMPValueArray& arguments,
                              const ZMPScopeRef& scope, Error* error);

 private:
  std::unordered_map<ZMPString, ZMPArrayMethodHandler> handlers_;
};
