// Handler-table dispatch shared by the command evaluators.
#include "sdk/measurement/script/ZMPCommandEvaluator.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"

ZMPValueRef ZMPCommand::run(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) const {
  if (requiredArguments >= 0 && !ZMPCheckArgumentCount(arguments, static_cast<size_t>(requiredArguments), error))
    return ZMPUndefined();
  if (!evaluateFirst) return handler(arguments, scope, error);
  // Most commands take a few operands: their values go into a buffer on the stack rather than into
  // a new list, since this is the commonest step of every run.
  constexpr size_t kOnStack = 4;
  if (arguments.size() <= kOnStack) {
    ZMPValueRef buffer[kOnStack];
    for (size_t i = 0; i < arguments.size(); ++i) {
      buffer[i] = ZMPEvaluator::evaluateStatement(arguments[i], scope, error);
      if (ZMPHasError(error)) return ZMPUndefined();
    }
    return handler(ZMPArguments(buffer, arguments.size()), scope, error);
  }
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return handler(values, scope, error);
}
