// A function value: a script function (name, parameters, body, defining scope) or, through
// subclasses that override the invocation, a native one.
#pragma once

#include "sdk/measurement/script/ZMPObjectValue.h"

class ZMPFunctionValue : public ZMPObjectValue {
 public:
  ZMPFunctionValue(ZMPString functionName, std::vector<ZMPString> parameters, ZMPValueArray statements,
                   ZMPScopeRef definingScope);
  // A native function: its name, no parameters, no body and a new parentless scope.
  explicit ZMPFunctionValue(ZMPString functionName);
  ~ZMPFunctionValue() override;

  const ZMPString& functionName() const { return functionName_; }
  const std::vector<ZMPString>& parameters() const { return parameters_; }
  const ZMPValueArray& statements() const;
  const ZMPScopeRef& definingScope() const { return definingScope_; }

  // Evaluates the argument statements in scope, in order, then calls with their values.
  virtual ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error);
  // Binds the parameters in a child of the defining scope and runs the body; a return's data,
  // else the body's last value.
  virtual ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error);

  ZMPString stringValueOrError(Error*) const override { return functionName_; }
  double doubleValueOrError(Error*) const override;
  bool booleanValueOrError(Error*) const override { return true; }
  // Equal to a function of the same non-empty name.
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const override;

 protected:
  void pushReferences(ZMPMarker& marker) override;
  void dropContents() override;

 private:
  ZMPString functionName_;
  std::vector<ZMPString> parameters_;
  // Shared with the calls running it, so that a call holds the body without copying it.
  std::shared_ptr<ZMPValueArray> statements_;
  ZMPScopeRef definingScope_;
};
