// The comparison commands; their handlers join the table as they are built.
#include "sdk/measurement/script/ZMPComparisonCommandEvaluator.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"

ZMPComparisonCommandEvaluator::ZMPComparisonCommandEvaluator() {}

ZMPValueRef ZMPComparisonCommandEvaluator::evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments,
                                                           const ZMPScopeRef& scope, Error* error) {
  if (!handlers_.count(command)) return ZMPUndefined();
  // Every comparison takes two operands; a wrong count fails before anything is evaluated.
  if (!ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  return runHandler(command, arguments, scope, error, true);
}
