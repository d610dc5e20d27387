// Blocks, statement lists, conditionals, switch, functions, return/break/continue and method calls.
#include "sdk/measurement/script/ZMPControlCommandEvaluator.h"

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPControlValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {

// Carries out the commands that decide what runs next. The handlers get statements and not values,
// so each chooses which ones to evaluate, in which order and in which scope. Break, continue and
// return are ordinary results of kind Control: executeStatements stops at the first one and hands
// it up, and the handlers pass it on until something consumes it, as a switch does with break.
// Each evaluation is followed by an error test, and a handler that finds an error returns
// undefined.
const ZMPValueRef& undefinedResult() { return ZMPUndefined(); }

// The statements run in a new child scope, unlike those of runList and ifCommand, which run in the
// scope they were given.
ZMPValueRef block(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  return ZMPEvaluator::executeStatements(arguments, scope->createChildScope(), error);
}

// Evaluation happens in two steps: the single argument is evaluated to an array, then the elements
// of that array are run as statements. A control value among the results is returned to the
// caller.
ZMPValueRef runList(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return undefinedResult();
  ZMPValueArray list;
  if (!ZMPEvaluateStatementList(arguments[0], scope, error, &list)) return undefinedResult();
  return ZMPEvaluator::executeStatements(list, scope, error);
}

// The statements are stored unevaluated, which lets runList, ifCommand and switchCommand evaluate
// the elements later, and only those they need.
ZMPValueRef listLiteral(ZMPArguments arguments, const ZMPScopeRef& scope, Error*) {
  return ZMPObjectManager::arrayValueWithArray(ZMPValueArray(arguments.begin(), arguments.end()), scope);
}

ZMPValueRef sequence(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMinimumArgumentCount(arguments, 1, error)) return undefinedResult();
  ZMPValueRef result = ZMPUndefined();
  for (const auto& argument : arguments) {
    result = ZMPEvaluator::evaluateStatement(argument, scope, error);
    if (ZMPHasError(error)) return undefinedResult();
    // The value of a sequence is that of its last argument, and a control value in any position is
    // an error, so a break or return cannot leave through a sequence.
    if (result->kind() == ZMPValueKind::Control) {
      ZMPSetError(error, kZMPErrorArgumentKind);
      return undefinedResult();
    }
  }
  return result;
}

ZMPValueRef breakCommand(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return undefinedResult();
  return ZMPControlValue::breakValue();
}

ZMPValueRef continueCommand(ZMPArguments arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return undefinedResult();
  return ZMPControlValue::continueValue();
}

// Without an argument the carried data is undefined. The data is evaluated before it is wrapped,
// so an error there produces no return value at all.
ZMPValueRef returnCommand(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return undefinedResult();
  ZMPValueRef data = ZMPUndefined();
  if (!arguments.empty()) {
    data = ZMPEvaluator::evaluateStatement(arguments[0], scope, error);
    if (ZMPHasError(error)) return undefinedResult();
  }
  return ZMPControlValue::returnValueWithData(std::move(data));
}

ZMPValueRef conditional(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 3, error)) return undefinedResult();
  bool condition = ZMPEvaluator::evaluateStatement(arguments[0], scope, error)->booleanValueOrError(error);
  // One test covers both the evaluation of the condition and its conversion to boolean.
  if (ZMPHasError(error)) return undefinedResult();
  // Only the chosen branch is evaluated, so the other has no side effects.
  return ZMPEvaluator::evaluateStatement(arguments[condition ? 1 : 2], scope, error);
}

ZMPValueRef ifCommand(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMinimumArgumentCount(arguments, 1, error) || !ZMPCheckMaximumArgumentCount(arguments, 3, error))
    return undefinedResult();
  bool condition = ZMPEvaluator::evaluateStatement(arguments[0], scope, error)->booleanValueOrError(error);
  if (ZMPHasError(error)) return undefinedResult();
  size_t picked = condition ? 1 : 2;
  // A missing branch is no error: with a condition and one branch, a false condition picks index 2
  // of 2 arguments and gives undefined.
  if (picked >= arguments.size()) return undefinedResult();
  ZMPValueRef value = ZMPEvaluator::evaluateStatement(arguments[picked], scope, error);
  if (ZMPHasError(error)) return undefinedResult();
  // A result that is no array, a control value included, is the answer itself. An array is taken
  // as a statement list and run, so a branch never yields the array as its value.
  if (value->kind() != ZMPValueKind::Array) return value;
  return ZMPEvaluator::executeStatements(static_cast<ZMPArrayValue&>(*value).allElements(), scope, error);
}

// Runs one switch body; true when the switch ends here with *result.
bool runSwitchBody(const ZMPValueRef& body, const ZMPScopeRef& scope, Error* error, ZMPValueRef* result) {
  ZMPValueRef value = ZMPEvaluator::evaluateStatement(body, scope, error);
  if (ZMPHasError(error)) {
    *result = ZMPUndefined();
    return true;
  }
  // An ordinary value is dropped and the switch falls through to the next body. Break ends here
  // and becomes undefined, while continue and return are passed up for an enclosing construct.
  if (value->kind() != ZMPValueKind::Control) return false;
  *result = static_cast<ZMPControlValue&>(*value).isBreak() ? ZMPUndefined() : value;
  return true;
}

ZMPValueRef switchCommand(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 3, error)) return undefinedResult();
  // This evaluates the switch value and the two lists. The elements of the lists are statements in
  // their turn, evaluated one by one below.
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return undefinedResult();
  if (values[1]->kind() != ZMPValueKind::Array || values[2]->kind() != ZMPValueKind::Array) {
    ZMPSetError(error, kZMPErrorArgumentCount);
    return undefinedResult();
  }
  ZMPValueArray cases = static_cast<ZMPArrayValue&>(*values[1]).allElements();
  ZMPValueArray bodies = static_cast<ZMPArrayValue&>(*values[2]).allElements();
  ZMPValueRef result = ZMPUndefined();
  bool matched = false;
  for (size_t i = 0; i < cases.size(); ++i) {
    // After the first match no further case is evaluated, but the bodies keep running. With cases
    // 1, 2, 3 and the value 2, body 0 is skipped, body 1 runs, and body 2 follows unless body 1
    // gave a control value.
    if (!matched) {
      ZMPValueRef test = ZMPEvaluator::evaluateStatement(cases[i], scope, error);
      if (ZMPHasError(error)) return undefinedResult();
      matched = ZMPStrictEquals(*test, *values[0], error);
      if (ZMPHasError(error)) return undefinedResult();
    }
    // The body list may be shorter than the case list; a matching case beyond its end just has
    // nothing to run.
    if (matched && i < bodies.size() && runSwitchBody(bodies[i], scope, error, &result)) return result;
  }
  // One body more than there are cases makes the last one the default: with 3 cases, body 3. It
  // runs when nothing matched and also when the matched bodies fell through to the end.
  if (bodies.size() == cases.size() + 1 && runSwitchBody(bodies.back(), scope, error, &result)) return result;
  return undefinedResult();
}

// The arguments are the name, the parameter list and then the body statements. Name and list are
// evaluated now; the body is stored unevaluated, together with the defining scope.
ZMPValueRef makeFunction(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMinimumArgumentCount(arguments, 2, error)) return undefinedResult();
  ZMPValueRef nameValue = ZMPEvaluator::evaluateStatement(arguments[0], scope, error);
  if (ZMPHasError(error)) return undefinedResult();
  ZMPString name = nameValue->stringValueOrError(error);
  if (ZMPHasError(error)) return undefinedResult();
  ZMPValueRef parameterList = ZMPEvaluator::evaluateStatement(arguments[1], scope, error);
  if (ZMPHasError(error)) return undefinedResult();
  if (parameterList->kind() != ZMPValueKind::Array) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return undefinedResult();
  }
  std::vector<ZMPString> parameters;
  for (const auto& parameter : static_cast<ZMPArrayValue&>(*parameterList).allElements()) {
    // The elements are converted to strings directly and not evaluated first, so they must already
    // be values with a string conversion.
    parameters.push_back(parameter->stringValueOrError(error));
    if (ZMPHasError(error)) return undefinedResult();
  }
  // The minimum of two arguments keeps begin() + 2 within range; exactly two give a function with
  // an empty body.
  ZMPValueArray body(arguments.begin() + 2, arguments.end());
  return ZMPObjectManager::functionValueWithFunctionName(std::move(name), std::move(parameters), std::move(body),
                                                         scope);
}

ZMPValueRef functionExpression(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  return makeFunction(arguments, scope, error);
}

ZMPValueRef functionDeclaration(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  ZMPValueRef function = makeFunction(arguments, scope, error);
  if (ZMPHasError(error)) return undefinedResult();
  // The variable name is the function's own string conversion. An error from it goes to this local
  // and does not reach the caller. Unlike functionExpression, a declaration also binds the
  // function in the current scope.
  Error ignored;
  scope->setValue(function, function->stringValueOrError(&ignored));
  return function;
}

ZMPValueRef methodCall(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 3, error)) return undefinedResult();
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return undefinedResult();
  if (values[1]->kind() != ZMPValueKind::String || values[2]->kind() != ZMPValueKind::Array) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return undefinedResult();
  }
  // This is a reference into values[1], so values must outlive the call below.
  const ZMPString& name = static_cast<ZMPStringValue&>(*values[1]).value();
  ZMPValueArray callArguments = static_cast<ZMPArrayValue&>(*values[2]).allElements();
  // The receiver decides what the name means; the elements of the argument list are passed on as
  // they are, without evaluation here.
  return values[0]->applyWithName(name, callArguments, scope, error);
}

}  // namespace

// The base class gets no argument count, so each handler checks its own; block and listLiteral
// accept any number.
ZMPControlCommandEvaluator::ZMPControlCommandEvaluator() : ZMPCommandEvaluator(false) {
  handlers_[u"2"] = methodCall;
  handlers_[u"4"] = breakCommand;
  handlers_[u"5"] = runList;
  handlers_[u"6"] = continueCommand;
  handlers_[u"9"] = runList;
  handlers_[u"13"] = sequence;
  handlers_[u"22"] = ifCommand;
  handlers_[u"36"] = returnCommand;
  handlers_[u"38"] = switchCommand;
  handlers_[u"39"] = conditional;
  handlers_[u"46"] = listLiteral;
  handlers_[u"50"] = functionDeclaration;
  handlers_[u"51"] = functionExpression;
  handlers_[u"53"] = block;
}
