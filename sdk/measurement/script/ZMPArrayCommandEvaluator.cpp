// The array method table.
#include "sdk/measurement/script/ZMPArrayCommandEvaluator.h"

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"

namespace {
ZMPValueRef toString(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  ZMPString text = array.stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef push(ZMPArrayValue& array, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (array.count() + arguments.size() > kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  array.appendElements(arguments);
  return ZMPNumber(static_cast<double>(array.count()));
}
}  // namespace

ZMPArrayCommandEvaluator& ZMPArrayCommandEvaluator::sharedInstance() {
  static ZMPArrayCommandEvaluator* instance = new ZMPArrayCommandEvaluator();
  return *instance;
}

ZMPArrayCommandEvaluator::ZMPArrayCommandEvaluator() {
  handlers_[u"push"] = push;
  handlers_[u"toString"] = toString;
}

ZMPValueRef ZMPArrayCommandEvaluator::evaluateCommand(const ZMPString& name, ZMPArrayValue& array,
                                                      const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                      Error* error) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    ZMPSetError(error, kZMPErrorUnknownMethod);
    return ZMPUndefined();
  }
  // Keep the receiver alive while its arguments run (they may drop the last other reference).
  ZMPValueRef held = array.shared_from_this();
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return it->second(array, values, scope, error);
}
