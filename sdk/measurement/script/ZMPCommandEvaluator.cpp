// Handler-table dispatch shared by the command evaluators.
#include "sdk/measurement/script/ZMPCommandEvaluator.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"

ZMPValueRef ZMPCommand::run(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) const {
  if (requiredArguments >= 0 && !ZMPCheckArgumentCount(arguments, static_cast<size_t>(requiredArguments), error))
    return ZMPUndefined();
  if (!evaluateFirst) return handler(arguments, scope, error);
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return handler(values, scope, error);
}

ZMPValueRef ZMPCommandEvaluator::evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments,
                                                 const ZMPScopeRef& scope, Error* error) {
  auto it = handlers_.find(command);
  if (it == handlers_.end()) return ZMPUndefined();
  return commandWithHandler(it->second).run(arguments, scope, error);
}

std::vector<ZMPString> ZMPCommandEvaluator::allSupportedCommands() const {
  std::vector<ZMPString> names;
  for (const auto& entry : handlers_) names.push_back(entry.first);
  return names;
}
