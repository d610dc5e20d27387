// Call by name for commands no evaluator registered.
#include "sdk/measurement/script/ZMPFunctionEvaluator.h"

#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPScope.h"

// Calls whatever function the scope holds under the name; the local reference keeps that function
// alive even if the call rebinds the variable.
ZMPValueRef ZMPFunctionEvaluator::callFunctionNamed(const ZMPName& name, const ZMPValueArray& arguments,
                                                    const ZMPScopeRef& scope, Error* error) {
  ZMPValueRef value = scope->valueForName(name);
  if (value->kind() != ZMPValueKind::Function) return ZMPUndefined();
  return std::static_pointer_cast<ZMPFunctionValue>(value)->invokeWithArguments(arguments, scope, error);
}
