// The logical commands: short-circuit and, or, and not; operands are evaluated only as needed.
#include "sdk/measurement/script/ZMPLogicalCommandEvaluator.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"

namespace {

// a && b when stopOn is false, a || b when it is true.
ZMPValueRef shortCircuit(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error, bool stopOn) {
  // The count is checked before either operand is evaluated, so a wrong count fails without
  // running their side effects.
  if (!ZMPCheckArgumentCount(arguments, 2, error)) return ZMPUndefined();
  ZMPValueRef first = ZMPEvaluator::evaluateStatement(arguments[0], scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  bool truth = first->booleanValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  // The operand itself comes back, not its truth value. With stopOn false, a first operand that
  // converts to false ends the "and"; with stopOn true, one that converts to true ends the "or".
  // The second statement is then not evaluated, so its side effects and errors do not occur.
  if (truth == stopOn) return first;
  return ZMPEvaluator::evaluateStatement(arguments[1], scope, error);
}

ZMPValueRef logicalAnd(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  return shortCircuit(arguments, scope, error, false);
}

ZMPValueRef logicalOr(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  return shortCircuit(arguments, scope, error, true);
}

ZMPValueRef logicalNot(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPValueRef value = ZMPEvaluator::evaluateStatement(arguments[0], scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  bool truth = value->booleanValueOrError(error);
  // Without this check a failed conversion could be negated into an ordinary-looking result.
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPBoolean(!truth);
}

}  // namespace

ZMPLogicalCommandEvaluator::ZMPLogicalCommandEvaluator() : ZMPCommandEvaluator(false) {
  handlers_[u"1"] = logicalAnd;
  handlers_[u"28"] = logicalNot;
  handlers_[u"30"] = logicalOr;
}
