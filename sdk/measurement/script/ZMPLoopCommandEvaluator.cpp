// The loop commands.
#include "sdk/measurement/script/ZMPLoopCommandEvaluator.h"

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPControlValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"

namespace {

enum class BodyOutcome { Continue, Stop };

// Runs the body once; on a break, an error or a return the loop stops with *result.
BodyOutcome runLoopBody(const ZMPValueArray& body, const ZMPScopeRef& scope, Error* error, ZMPValueRef* result) {
  ZMPValueRef value = ZMPEvaluator::executeStatements(body, scope, error);
  if (ZMPHasError(error)) {
    *result = ZMPUndefined();
    return BodyOutcome::Stop;
  }
  if (value->kind() == ZMPValueKind::Control) {
    auto& control = static_cast<ZMPControlValue&>(*value);
    if (control.isBreak()) {
      *result = ZMPUndefined();
      return BodyOutcome::Stop;
    }
    if (control.isReturn()) {
      *result = value;
      return BodyOutcome::Stop;
    }
  }
  return BodyOutcome::Continue;
}

// while / do ... while: condition, update, do-first flag, body; all in the current scope.
ZMPValueRef whileLoop(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 4, error)) return ZMPUndefined();
  bool doFirst = ZMPEvaluator::evaluateStatement(arguments[2], scope, error)->booleanValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPValueRef bodyValue = ZMPEvaluator::evaluateStatement(arguments[3], scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (bodyValue->kind() != ZMPValueKind::Array) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return ZMPUndefined();
  }
  ZMPValueArray body = static_cast<ZMPArrayValue&>(*bodyValue).allElements();
  ZMPValueRef result = ZMPUndefined();
  if (doFirst && runLoopBody(body, scope, error, &result) == BodyOutcome::Stop) return result;
  for (;;) {
    bool condition = ZMPEvaluator::evaluateStatement(arguments[0], scope, error)->booleanValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    if (!condition) return ZMPUndefined();
    if (runLoopBody(body, scope, error, &result) == BodyOutcome::Stop) return result;
    ZMPEvaluator::evaluateStatement(arguments[1], scope, error);
    if (ZMPHasError(error)) return ZMPUndefined();
  }
}

}  // namespace

ZMPLoopCommandEvaluator::ZMPLoopCommandEvaluator() { handlers_[u"42"] = whileLoop; }

ZMPValueRef ZMPLoopCommandEvaluator::evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments,
                                                     const ZMPScopeRef& scope, Error* error) {
  return runHandler(command, arguments, scope, error, false);
}
