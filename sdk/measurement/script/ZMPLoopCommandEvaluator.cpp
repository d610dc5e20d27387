// The loop commands: while, for (;;) with per-iteration bindings, for ... in and for ... of.
#include "sdk/measurement/script/ZMPLoopCommandEvaluator.h"

#include <unordered_set>

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPControlValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPObjectValue.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStringValue.h"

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
ZMPValueRef whileLoop(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 4, error)) return ZMPUndefined();
  bool doFirst = ZMPEvaluator::evaluateStatement(arguments[2], scope, error)->booleanValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPValueArray body;
  if (!ZMPEvaluateStatementList(arguments[3], scope, error, &body)) return ZMPUndefined();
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

// Copies the loop variables from one scope into a new child of the loop's scope.
ZMPScopeRef copyLoopVariables(const std::vector<ZMPString>& names, const ZMPScope& from, const ZMPScopeRef& scope) {
  ZMPScopeRef iteration = scope->createChildScope();
  if (names.size() > 8) iteration->propertyMap().reserve(names.size());
  for (const auto& name : names) iteration->addValue(from.valueForName(name), name);
  return iteration;
}

bool conditionHolds(const ZMPValueRef& condition, const ZMPScopeRef& scope, Error* error) {
  bool truth = ZMPEvaluator::evaluateStatement(condition, scope, error)->booleanValueOrError(error);
  return !ZMPHasError(error) && truth;
}

// for (;;) with its own copy of the loop variables in every iteration, so that closures made in
// the body keep the values of their iteration.
ZMPValueRef forLoop(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 4, error)) return ZMPUndefined();
  ZMPValueArray nameValues;
  if (!ZMPEvaluateStatementList(arguments[0], scope, error, &nameValues)) return ZMPUndefined();
  ZMPValueArray body;
  if (!ZMPEvaluateStatementList(arguments[3], scope, error, &body)) return ZMPUndefined();
  // Each name is copied on every iteration: repeated names are copied once, so that the copying
  // stays proportional to the bindings, which count against the run's allocation.
  std::vector<ZMPString> names;
  std::unordered_set<ZMPString> seen;
  for (const auto& value : nameValues) {
    ZMPString name = value->stringValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  ZMPScopeRef iteration = copyLoopVariables(names, *scope, scope);
  bool condition = conditionHolds(arguments[1], iteration, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPValueRef result = ZMPUndefined();
  while (condition) {
    if (runLoopBody(body, iteration, error, &result) == BodyOutcome::Stop) return result;
    iteration = copyLoopVariables(names, *iteration, scope);
    ZMPEvaluator::evaluateStatement(arguments[2], iteration, error);
    if (ZMPHasError(error)) return ZMPUndefined();
    condition = conditionHolds(arguments[1], iteration, error);
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  return ZMPUndefined();
}

// How a for ... in or for ... of binds its variable on each iteration.
enum class Binding { Existing, Constant, Mutable };

// Binds the item and runs the body once; an iteration also counts against the instruction
// budget, since an empty body would otherwise let a loop over a long text run uncounted.
BodyOutcome runIteration(const ZMPString& name, ZMPValueRef item, Binding binding, const ZMPValueArray& body,
                         const ZMPScopeRef& scope, Error* error, ZMPValueRef* result) {
  if (!ZMPIncrementInstructionCounter(scope, error)) {
    *result = ZMPUndefined();
    return BodyOutcome::Stop;
  }
  ZMPScopeRef iteration = scope;
  switch (binding) {
    case Binding::Existing: scope->setValue(std::move(item), name); break;
    case Binding::Constant:
      iteration = scope->createChildScope();
      iteration->addImmutableValue(std::move(item), name);
      break;
    case Binding::Mutable:
      iteration = scope->createChildScope();
      iteration->addValue(std::move(item), name);
      break;
  }
  return runLoopBody(body, iteration, error, result);
}

// The evaluated name, object and body of a for ... in or for ... of.
bool iterationArguments(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error, ZMPString* name,
                        ZMPValueRef* object, ZMPValueArray* body) {
  if (!ZMPCheckArgumentCount(arguments, 3, error)) return false;
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return false;
  *name = values[0]->stringValueOrError(error);
  if (ZMPHasError(error)) return false;
  if (values[2]->kind() != ZMPValueKind::Array) {
    ZMPSetError(error, kZMPErrorArgumentKind);
    return false;
  }
  *object = values[1];
  *body = static_cast<ZMPArrayValue&>(*values[2]).allElements();
  return true;
}

ZMPValueRef forIn(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error, Binding binding) {
  ZMPString name;
  ZMPValueRef object;
  ZMPValueArray body;
  if (!iterationArguments(arguments, scope, error, &name, &object, &body)) return ZMPUndefined();
  ZMPValueRef result = ZMPUndefined();
  if (object->kind() == ZMPValueKind::String) {
    // The keys of a text are its indexes, made one at a time rather than all up front.
    const size_t length = static_cast<const ZMPStringValue&>(*object).value().size();
    for (size_t i = 0; i < length; ++i) {
      ZMPValueRef key = ZMPStringValueWith(ZMPStringFromDouble(static_cast<double>(i)));
      if (runIteration(name, std::move(key), binding, body, scope, error, &result) == BodyOutcome::Stop) return result;
    }
    return ZMPUndefined();
  }
  std::vector<ZMPString> keys;
  // Listing the keys is charged as it goes: it stops when the run cannot pay for it.
  if (object->kind() == ZMPValueKind::Array) keys = static_cast<const ZMPArrayValue&>(*object).allPropertyNames(error);
  else if (object->kind() == ZMPValueKind::Map || object->kind() == ZMPValueKind::Function)
    keys = static_cast<const ZMPObjectValue&>(*object).allPropertyNames(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  for (auto& key : keys) {
    if (runIteration(name, ZMPStringValueWith(std::move(key)), binding, body, scope, error, &result) ==
        BodyOutcome::Stop)
      return result;
  }
  return ZMPUndefined();
}

ZMPValueRef forOf(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error, Binding binding) {
  ZMPString name;
  ZMPValueRef object;
  ZMPValueArray body;
  if (!iterationArguments(arguments, scope, error, &name, &object, &body)) return ZMPUndefined();
  ZMPValueRef result = ZMPUndefined();
  if (object->kind() == ZMPValueKind::String) {
    // Hold the text: the body may rebind the variable that referenced it.
    ZMPValueRef held = object;
    const ZMPString& text = static_cast<const ZMPStringValue&>(*held).value();
    for (size_t i = 0; i < text.size(); ++i) {
      if (runIteration(name, ZMPStringValueWith(ZMPString(1, text[i])), binding, body, scope, error, &result) ==
          BodyOutcome::Stop)
        return result;
    }
    return ZMPUndefined();
  }
  if (object->kind() != ZMPValueKind::Array) {
    ZMPSetError(error, kZMPErrorNotIterable);
    return ZMPUndefined();
  }
  // The elements as they are when the loop starts.
  ZMPValueArray items = static_cast<const ZMPArrayValue&>(*object).allElements(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  for (auto& item : items)
    if (runIteration(name, std::move(item), binding, body, scope, error, &result) == BodyOutcome::Stop) return result;
  return ZMPUndefined();
}

ZMPValueRef forInExisting(ZMPArguments a, const ZMPScopeRef& s, Error* e) { return forIn(a, s, e, Binding::Existing); }
ZMPValueRef forInConstant(ZMPArguments a, const ZMPScopeRef& s, Error* e) { return forIn(a, s, e, Binding::Constant); }
ZMPValueRef forInMutable(ZMPArguments a, const ZMPScopeRef& s, Error* e) { return forIn(a, s, e, Binding::Mutable); }
ZMPValueRef forOfExisting(ZMPArguments a, const ZMPScopeRef& s, Error* e) { return forOf(a, s, e, Binding::Existing); }
ZMPValueRef forOfConstant(ZMPArguments a, const ZMPScopeRef& s, Error* e) { return forOf(a, s, e, Binding::Constant); }
ZMPValueRef forOfMutable(ZMPArguments a, const ZMPScopeRef& s, Error* e) { return forOf(a, s, e, Binding::Mutable); }

}  // namespace

ZMPLoopCommandEvaluator::ZMPLoopCommandEvaluator() : ZMPCommandEvaluator(false) {
  handlers_[u"42"] = whileLoop;
  handlers_[u"47"] = forInExisting;
  handlers_[u"54"] = forInConstant;
  handlers_[u"55"] = forInMutable;
  handlers_[u"63"] = forLoop;
  handlers_[u"64"] = forOfExisting;
  handlers_[u"65"] = forOfConstant;
  handlers_[u"66"] = forOfMutable;
}
