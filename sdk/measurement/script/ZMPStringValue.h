// A string value: immutable UTF-16 text.
#pragma once

#include "sdk/measurement/script/ZMPPropertyMap.h"

class ZMPStringValue : public ZMPRuntimeValue {
 public:
  // The text of a string value, or null for any other value.
  static const ZMPString* textOf(const ZMPRuntimeValue& value) {
    return value.kind() == ZMPValueKind::String ? &static_cast<const ZMPStringValue&>(value).value_ : nullptr;
  }

 public:
  explicit ZMPStringValue(ZMPString value) : ZMPRuntimeValue(ZMPValueKind::String), value_(std::move(value)) {}
  static ZMPValueRef stringValueWithUTF8(std::string_view text);
  const ZMPString& value() const { return value_; }
  // The text as a name, its hash computed on first use and kept: name literals are looked up on
  // every run of their statement.
  ZMPName name() const {
    if (!hashed_) {
      hash_ = std::hash<std::u16string_view>()(value_);
      hashed_ = true;
    }
    return ZMPName(value_, hash_);
  }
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
  mutable size_t hash_ = 0;
  mutable bool hashed_ = false;
};

// The string conversion of a value without copying a string value's text: read in place for a
// string (valid while the value lives), made for every other kind. A failed conversion reports its
// error and reads as the empty text.
class ZMPTextOf {
 public:
  ZMPTextOf(const ZMPRuntimeValue& value, Error* error) {
    if (const ZMPString* text = ZMPStringValue::textOf(value)) {
      view_ = *text;
    } else {
      made_ = value.stringValueOrError(error);
      view_ = made_;
    }
  }
  ZMPTextOf(const ZMPTextOf&) = delete;
  ZMPTextOf& operator=(const ZMPTextOf&) = delete;
  std::u16string_view view() const { return view_; }
  size_t size() const { return view_.size(); }

 private:
  ZMPString made_;
  std::u16string_view view_;
};
