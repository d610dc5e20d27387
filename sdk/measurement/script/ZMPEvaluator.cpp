// Statement and statement-list evaluation.
#include "sdk/measurement/script/ZMPEvaluator.h"

#include "sdk/measurement/script/ZMPCommandRegistrar.h"
#include "sdk/measurement/script/ZMPError.h"

// Hands single statements to the shared registrar and builds list execution on top of that, where
// an empty list gives undefined.
ZMPValueRef ZMPEvaluator::evaluateStatement(const ZMPValueRef& statement, const ZMPScopeRef& scope, Error* error) {
  return ZMPCommandRegistrar::sharedInstance().evaluateStatement(statement, scope, error);
}

ZMPValueRef ZMPEvaluator::executeStatements(ZMPArguments statements, const ZMPScopeRef& scope, Error* error) {
  // ZMPHasError is false for a null pointer, so without this local a list would run on past a
  // failing statement.
  Error local;
  if (!error) error = &local;
  ZMPValueRef result = ZMPUndefined();
  for (const auto& statement : statements) {
    result = evaluateStatement(statement, scope, error);
    if (ZMPHasError(error)) return ZMPUndefined();
    if (result->kind() == ZMPValueKind::Control) return result;
  }
  return result;
}
