// A scope of variables chained to its enclosing scope; the root scope of a runtime holds the
// object manager.
#pragma once

#include <memory>

#include "sdk/measurement/script/ZMPPropertyMap.h"

class ZMPObjectManager;

class ZMPScope : public ZMPMarkable, public std::enable_shared_from_this<ZMPScope> {
 public:
  explicit ZMPScope(ZMPScopeRef parentScope = nullptr);
  ZMPScope(const ZMPScope&) = delete;
  ZMPScope& operator=(const ZMPScope&) = delete;
  ~ZMPScope() override;
  static ZMPScopeRef scopeWithParentScope(ZMPScopeRef parentScope) {
    return ZMPMakeShared<ZMPScope>(std::move(parentScope));
  }

  // A new scope, charged to the run as the allocation it is.
  ZMPScopeRef createChildScope();
  const ZMPScopeRef& parentScope() const { return parentScope_; }
  ZMPPropertyMap& propertyMap() { return propertyMap_; }
  const ZMPPropertyMap& propertyMap() const { return propertyMap_; }

  // True when this scope or an enclosing one binds the name.
  bool hasName(const ZMPName& name) const;
  bool hasName(std::u16string_view name) const { return hasName(ZMPName(name)); }
  // Declarations in this scope (let/var and parameters; constants).
  void addValue(ZMPValueRef value, std::u16string_view name);
  void addImmutableValue(ZMPValueRef value, std::u16string_view name);
  // Assignment: lands in the nearest scope that binds the name, else in this one; constants and
  // immutable scopes keep their values silently.
  void setValue(ZMPValueRef value, const ZMPName& name);
  void setValue(ZMPValueRef value, std::u16string_view name) { setValue(std::move(value), ZMPName(name)); }
  // Assignment to a name some scope of the chain binds, in one walk up the chain (the value is
  // moved there); false, the value left as it was, when none binds it.
  bool assignValue(ZMPValueRef& value, const ZMPName& name);
  // The nearest binding, or undefined.
  const ZMPValueRef& valueForName(const ZMPName& name) const;
  const ZMPValueRef& valueForName(std::u16string_view name) const { return valueForName(ZMPName(name)); }
  void makeImmutable() { propertyMap_.makeImmutable(); }

  // The manager of the root scope (the nearest one set up the chain), or null.
  ZMPObjectManager* objectManager();
  void setObjectManager(std::shared_ptr<ZMPObjectManager> objectManager);

  // Marks this scope's bindings and, since lookups reach them, those of every enclosing scope.
  void markInto(ZMPMarker& marker) override;
  void mark();

 private:
  ZMPScopeRef parentScope_;
  ZMPPropertyMap propertyMap_;
  std::shared_ptr<ZMPObjectManager> ownedManager_;
  // Cached manager of the root; valid while this scope lives, since it keeps its parents alive.
  ZMPObjectManager* objectManager_ = nullptr;
  uint64_t markPass_ = 0;
};
