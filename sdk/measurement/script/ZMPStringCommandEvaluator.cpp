// The string method table.
#include "sdk/measurement/script/ZMPStringCommandEvaluator.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"

namespace {
ZMPValueRef toString(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  return ZMPStringValueWith(receiver);
}
}  // namespace

ZMPStringCommandEvaluator& ZMPStringCommandEvaluator::sharedInstance() {
  static ZMPStringCommandEvaluator* instance = new ZMPStringCommandEvaluator();
  return *instance;
}

ZMPStringCommandEvaluator::ZMPStringCommandEvaluator() { handlers_[u"toString"] = toString; }

ZMPValueRef ZMPStringCommandEvaluator::evaluateCommand(const ZMPString& name, const ZMPString& receiver,
                                                       const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                       Error* error) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    ZMPSetError(error, kZMPErrorUnknownMethod);
    return ZMPUndefined();
  }
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return it->second(receiver, values, scope, error);
}
