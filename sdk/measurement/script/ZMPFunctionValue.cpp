// Function values and the call of a script function.
#include "sdk/measurement/script/ZMPFunctionValue.h"

#include <limits>

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPControlValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"
#include "sdk/measurement/script/ZMPScope.h"

// Holds what a script function needs to run and carries out its calls: argument statements are
// evaluated in the caller's scope, their values bound in a fresh child of the defining scope, and
// the body run there. Marking reports the body's statements and the defining scope as references,
// and dropping the contents hands both to the release queue.
ZMPFunctionValue::ZMPFunctionValue(ZMPString functionName, std::vector<ZMPString> parameters, ZMPValueArray statements,
                                   ZMPScopeRef definingScope)
    : ZMPObjectValue(ZMPValueKind::Function), functionName_(std::move(functionName)),
      parameters_(std::move(parameters)), statements_(std::make_shared<ZMPValueArray>(std::move(statements))),
      definingScope_(std::move(definingScope)) {}

ZMPFunctionValue::ZMPFunctionValue(ZMPString functionName)
    : ZMPObjectValue(ZMPValueKind::Function), functionName_(std::move(functionName)),
      definingScope_(std::make_shared<ZMPScope>()) {}

// Once a base destructor runs, virtual calls no longer reach this class's dropContents, so the
// release has to start here.
ZMPFunctionValue::~ZMPFunctionValue() { dropContents(); }

const ZMPValueArray& ZMPFunctionValue::statements() const {
  static const ZMPValueArray none;
  // A native function has a null body pointer; the static empty list lets callers such as
  // pushReferences take a size and loop without a check.
  return statements_ ? *statements_ : none;
}

double ZMPFunctionValue::doubleValueOrError(Error*) const { return std::numeric_limits<double>::quiet_NaN(); }

ZMPValueRef ZMPFunctionValue::invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                  Error* error) {
  Error local;
  // A null error is replaced by a local one, so that a failure in an argument is still seen below
  // and the body does not run.
  if (!error) error = &local;
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return invokeWithEvaluatedArguments(values, error);
}

ZMPValueRef ZMPFunctionValue::invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error)) return ZMPUndefined();
  // A swept function has lost its scope and body: calling it does nothing.
  if (!definingScope_) return ZMPUndefined();
  // Keep the body alive for the call even if the function is swept or rebound meanwhile.
  ZMPScopeRef defining = definingScope_;
  std::shared_ptr<ZMPValueArray> body = statements_;
  ZMPScopeRef callScope = defining->createChildScope();
  ZMPObjectManager::charge(parameters_.size(), kZMPWorkPerParameter);
  if (parameters_.size() > 8) callScope->propertyMap().reserve(parameters_.size());
  // Missing arguments bind as undefined and surplus ones are dropped: with two parameters, one
  // argument leaves the second undefined, and of three arguments the third is not bound.
  for (size_t i = 0; i < parameters_.size(); ++i)
    callScope->addValue(i < arguments.size() ? arguments[i] : ZMPUndefined(), parameters_[i]);
  ZMPValueRef result = body ? ZMPEvaluator::executeStatements(*body, callScope, error) : ZMPUndefined();
  if (ZMPHasError(error)) return ZMPUndefined();
  if (result->kind() == ZMPValueKind::Control) {
    auto& control = static_cast<ZMPControlValue&>(*result);
    // The return is unwrapped here so that it ends only this call; handed on as a control value,
    // it could also stop a loop in the calling code, since loops end on a return.
    if (control.isReturn()) return control.data();
  }
  return result;
}

bool ZMPFunctionValue::shallowEquals(const ZMPRuntimeValue& other,
                                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const {
  // The cast is unchecked, so other must already be known to be a function. Parameters, body and
  // scope play no part in the result.
  return !functionName_.empty() && static_cast<const ZMPFunctionValue&>(other).functionName_ == functionName_;
}

void ZMPFunctionValue::pushReferences(ZMPMarker& marker) {
  marker.noteBytes(ZMPObjectManager::bytesOfFunction(statements().size(), parameters_.size()) -
                   ZMPObjectManager::bytesOfMap());
  for (const auto& statement : statements()) marker.push(statement.get());
  marker.push(definingScope_.get());
}

void ZMPFunctionValue::dropContents() {
  propertyMap_.clear();
  ZMPReleaseQueue::release(std::move(statements_));
  ZMPReleaseQueue::release(std::move(definingScope_));
}
