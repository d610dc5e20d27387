// The common part of maps and functions: own properties, the method dispatch through them, and
// the collection mark.
#pragma once

#include "sdk/measurement/script/ZMPPropertyMap.h"

class ZMPObjectValue : public ZMPRuntimeValue {
 public:
  explicit ZMPObjectValue(ZMPValueKind kind) : ZMPRuntimeValue(kind) {}
  bool hasProperty(std::u16string_view name) const { return propertyMap_.hasName(name); }
  const ZMPValueRef& valueForProperty(std::u16string_view name) const { return propertyMap_.valueForName(name); }
  void setValueForProperty(ZMPValueRef value, std::u16string_view name) {
    propertyMap_.setValue(std::move(value), name);
  }
  void removeValueForProperty(std::u16string_view name) { propertyMap_.removeValueForName(name); }
  std::vector<ZMPString> allPropertyNames(Error* error = nullptr) const { return propertyMap_.allNames(error); }
  ZMPPropertyMap& propertyMap() { return propertyMap_; }
  const ZMPPropertyMap& propertyMap() const { return propertyMap_; }
  bool isMarked() const { return mark_; }

  // Own function-valued property, then "hasOwnProperty", then the base methods.
  ZMPValueRef applyWithName(const ZMPString& name, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                            Error* error) override;
  void markInto(ZMPMarker& marker) override;
  void sweep() override;

 protected:
  // What a subclass references besides its properties, and how it lets go of it.
  virtual void pushReferences(ZMPMarker&) {}
  virtual void dropContents() { propertyMap_.clear(); }

  ZMPPropertyMap propertyMap_;
  bool mark_ = false;
  // The last mark pass that visited this object. Objects made outside any object manager (native
  // functions and modules) are never swept, so their mark flag stays set; the pass number still
  // lets every collection walk through them to what they reference.
  uint64_t markPass_ = 0;
};
