// The commands of the short-circuit operators and negation; handlers receive the arguments unevaluated.
#pragma once

#include "sdk/measurement/script/ZMPCommandEvaluator.h"

class ZMPLogicalCommandEvaluator : public ZMPCommandEvaluator {
 public:
  ZMPLogicalCommandEvaluator();
  ZMPValueRef evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                              Error* error) override;
};
