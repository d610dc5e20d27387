// The bitwise commands; their handlers join the table as they are built.
#include "sdk/measurement/script/ZMPBitwiseCommandEvaluator.h"

ZMPBitwiseCommandEvaluator::ZMPBitwiseCommandEvaluator() {}

ZMPValueRef ZMPBitwiseCommandEvaluator::evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments,
                                                   const ZMPScopeRef& scope, Error* error) {
  return runHandler(command, arguments, scope, error, true);
}
