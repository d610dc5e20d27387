// Handler-table dispatch shared by the command evaluators.
#include "sdk/measurement/script/ZMPCommandEvaluator.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"

ZMPValueRef ZMPCommandEvaluator::evaluateCommand(const ZMPString&, const ZMPValueArray&, const ZMPScopeRef&, Error*) {
  return ZMPUndefined();
}

std::vector<ZMPString> ZMPCommandEvaluator::allSupportedCommands() const {
  std::vector<ZMPString> names;
  for (const auto& entry : handlers_) names.push_back(entry.first);
  return names;
}

ZMPValueRef ZMPCommandEvaluator::runHandler(const ZMPString& command, const ZMPValueArray& arguments,
                                            const ZMPScopeRef& scope, Error* error, bool evaluateFirst) {
  auto it = handlers_.find(command);
  if (it == handlers_.end()) return ZMPUndefined();
  if (!evaluateFirst) return it->second(arguments, scope, error);
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return it->second(values, scope, error);
}
