// A not-yet-evaluated command: the command key and its argument values (statements or literals).
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPStatementValue : public ZMPRuntimeValue {
 public:
  ZMPStatementValue(ZMPString functionName, ZMPValueArray arguments)
      : functionName_(std::move(functionName)), arguments_(std::move(arguments)) {}
  ~ZMPStatementValue() override;
  const ZMPString& functionName() const { return functionName_; }
  const ZMPValueArray& arguments() const { return arguments_; }
  ZMPValueKind kind() const override { return ZMPValueKind::Statement; }
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const override;

 private:
  ZMPString functionName_;
  ZMPValueArray arguments_;
};
