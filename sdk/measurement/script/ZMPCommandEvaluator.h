// The base of the command evaluators: a table from command name to a plain handler function.
#pragma once

#include <unordered_map>
#include <vector>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// A command handler: the arguments (evaluated or not, as its evaluator's convention says), the
// current scope and the error out-parameter, which is never null.
using ZMPCommandHandler = ZMPValueRef (*)(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error);

class ZMPCommandEvaluator {
 public:
  virtual ~ZMPCommandEvaluator() = default;
  // The base yields undefined.
  virtual ZMPValueRef evaluateCommand(const ZMPString& command, const ZMPValueArray& arguments,
                                      const ZMPScopeRef& scope, Error* error);
  std::vector<ZMPString> allSupportedCommands() const;
  const std::unordered_map<ZMPString, ZMPCommandHandler>& handlers() const { return handlers_; }

 protected:
  // Runs the handler; with evaluateFirst the arguments are evaluated in order in scope first.
  ZMPValueRef runHandler(const ZMPString& command, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                         Error* error, bool evaluateFirst);
  std::unordered_map<ZMPString, ZMPCommandHandler> handlers_;
};
