// The process-wide command table: command name to evaluator, with the function evaluator as
// fallback, and the evaluation of one statement under the instruction budget and depth bound.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "sdk/measurement/script/ZMPCommandEvaluator.h"
#include "sdk/measurement/script/ZMPFunctionEvaluator.h"

class ZMPCommandRegistrar {
 public:
  static ZMPCommandRegistrar& sharedInstance();
  ZMPCommandRegistrar();

  void registerEvaluator(std::unique_ptr<ZMPCommandEvaluator> evaluator);
  ZMPValueRef evaluateStatement(const ZMPValueRef& statement, const ZMPScopeRef& scope, Error* error);
  const std::unordered_map<ZMPString, ZMPCommand>& commands() const { return table_; }
  // The registered command of that name with its evaluator's convention, or null.
  const ZMPCommand* commandNamed(const ZMPString& name) const;
  ZMPFunctionEvaluator& functionEvaluator() { return functionEvaluator_; }

 private:
  std::vector<std::unique_ptr<ZMPCommandEvaluator>> evaluators_;
  // Command name to handler with its evaluator's convention; its entries never move, so
  // statements keep pointers.
  std::unordered_map<ZMPString, ZMPCommand> table_;
  ZMPFunctionEvaluator functionEvaluator_;
};
