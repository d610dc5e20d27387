// The math commands; their handlers join the table as they are built.
#include "sdk/measurement/script/ZMPMathCommandEvaluator.h"

ZMPMathCommandEvaluator::ZMPMathCommandEvaluator() {}

ZMPValueRef ZMPMathCommandEvaluator::evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments,
                                                   const ZMPScopeRef& scope, Error* error) {
  return runHandler(command, arguments, scope, error, true);
}
