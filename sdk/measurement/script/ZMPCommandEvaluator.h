// The base of the command evaluators: a table from command name to a plain handler function, run
// by the evaluator's calling convention.
#pragma once

#include <unordered_map>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// A command handler: the arguments (evaluated or not, as its evaluator's convention says), the
// current scope and the error out-parameter, which is never null.
using ZMPCommandHandler = ZMPValueRef (*)(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error);

// One command with its evaluator's convention: whether the arguments are evaluated before the
// handler runs, and the one argument count the command requires, checked before anything is
// evaluated (-1: any count).
struct ZMPCommand {
  ZMPCommandHandler handler;
  bool evaluateFirst;
  int requiredArguments;

  ZMPValueRef run(ZMPArguments arguments, const ZMPScopeRef& scope, Error* error) const;
};

class ZMPCommandEvaluator {
 public:
  virtual ~ZMPCommandEvaluator() = default;
  const std::unordered_map<ZMPString, ZMPCommandHandler>& handlers() const { return handlers_; }
  // The command with this evaluator's convention.
  ZMPCommand commandWithHandler(ZMPCommandHandler handler) const {
    return {handler, evaluateFirst_, requiredArguments_};
  }

 protected:
  explicit ZMPCommandEvaluator(bool evaluateFirst = false, int requiredArguments = -1)
      : evaluateFirst_(evaluateFirst), requiredArguments_(requiredArguments) {}
  std::unordered_map<ZMPString, ZMPCommandHandler> handlers_;

 private:
  bool evaluateFirst_;
  int requiredArguments_;
};
