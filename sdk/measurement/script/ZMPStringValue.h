// A string value: immutable UTF-16 text.
#pragma once

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPStringValue : public ZMPRuntimeValue {
 public:
  explicit ZMPStringValue(ZMPString value) : value_(std::move(value)) {}
  static ZMPValueRef stringValueWithUTF8(std::string_view text);
  const ZMPString& value() const { return value_; }
  ZMPValueKind kind() const override { return ZMPValueKind::String; }
  ZMPString stringValueOrError(Error*) const override;
  double doubleValueOrError(Error*) const override;
  bool booleanValueOrError(Error*) const override { return !value_.empty(); }
  // Handed to the string method evaluator.
  ZMPValueRef applyWithName(const ZMPString& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                            Error* error) override;
  // Counts the text towards the memory a run keeps (long texts once, however often shared).
  void markInto(ZMPMarker& marker) override;
  bool shallowEquals(const ZMPRuntimeValue& other,
                     std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const override;

 private:
  ZMPString value_;
};
