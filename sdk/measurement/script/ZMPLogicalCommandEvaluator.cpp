// The logical commands; their handlers join the table as they are built.
#include "sdk/measurement/script/ZMPLogicalCommandEvaluator.h"

ZMPLogicalCommandEvaluator::ZMPLogicalCommandEvaluator() {}

ZMPValueRef ZMPLogicalCommandEvaluator::evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments,
                                                   const ZMPScopeRef& scope, Error* error) {
  return runHandler(command, arguments, scope, error, false);
}
