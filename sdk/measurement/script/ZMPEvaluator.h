// Entry points of evaluation: one statement, or a statement list that stops at the first control
// value or error.
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPEvaluator {
 public:
  static ZMPValueRef evaluateStatement(const ZMPValueRef& statement, const ZMPScopeRef& scope, Error* error);
  static ZMPValueRef executeStatements(ZMPArguments statements, const ZMPScopeRef& scope, Error* error);
  static ZMPValueRef executeStatements(const ZMPValueArray& statements, const ZMPScopeRef& scope, Error* error) {
    return executeStatements(ZMPArguments(statements), scope, error);
  }
};
