// A not-yet-evaluated command: the command key and its argument values (statements or literals).
#pragma once

#include "sdk/measurement/script/ZMPPropertyMap.h"

struct ZMPCommand;

class ZMPStatementValue : public ZMPRuntimeValue {
 public:
  ZMPStatementValue(ZMPString functionName, ZMPValueArray arguments);
  ~ZMPStatementValue() override;
  const ZMPString& functionName() const { return functionName_; }
  const ZMPValueArray& arguments() const { return arguments_; }
  // The command of the command table this statement runs, looked up once when it is made; null
  // for a name no evaluator registered (a call of the function of that name).
  const ZMPCommand* command() const { return command_; }
  // The command name as the name of a function to call, its hash computed once.
  ZMPName name() const { return ZMPName(functionName_, nameHash_); }
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const override;

 private:
  ZMPString functionName_;
  ZMPValueArray arguments_;
  const ZMPCommand* command_;
  size_t nameHash_;
};
