// Scopes.
#include "sdk/measurement/script/ZMPScope.h"

#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"

// Keeps variable bindings in a chain of scopes, each holding a strong reference to its parent.
// Lookups, assignments, the search for the object manager and marking are loops from the current
// scope towards the root, while declarations touch only the current scope's map.
ZMPScope::ZMPScope(ZMPScopeRef parentScope) : parentScope_(std::move(parentScope)) {}

ZMPScope::~ZMPScope() {
  // Cleared here, the bindings go while ownedManager_ is still held; member destruction alone
  // would drop the manager first, as it is declared after the map.
  propertyMap_.clear();
  ZMPReleaseQueue::release(std::move(parentScope_));
}

ZMPScopeRef ZMPScope::createChildScope() {
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfObject(sizeof(ZMPScope)));
  ZMPObjectManager::chargeWork(kZMPWorkPerScope);
  // shared_from_this needs this scope to be owned by a shared_ptr already.
  return ZMPMakeShared<ZMPScope>(shared_from_this());
}

bool ZMPScope::hasName(const ZMPName& name) const {
  for (const ZMPScope* s = this; s; s = s->parentScope_.get())
    if (s->propertyMap_.hasName(name)) return true;
  return false;
}

void ZMPScope::addValue(ZMPValueRef value, std::u16string_view name) { propertyMap_.setValue(std::move(value), name); }

void ZMPScope::addImmutableValue(ZMPValueRef value, std::u16string_view name) {
  propertyMap_.setImmutableValue(std::move(value), name);
}

bool ZMPScope::assignValue(ZMPValueRef& value, const ZMPName& name) {
  // Each level passed on the way up to the binding scope must accept the assignment.
  bool passedImmutable = false;
  for (ZMPScope* s = this; s; s = s->parentScope_.get()) {
    // The flag stays set once a level is immutable, the binding one included: if the root binds x
    // and a scope below it is immutable, assigning x from a child reaches the root's map with
    // true.
    passedImmutable = passedImmutable || s->propertyMap_.isImmutable();
    if (s->propertyMap_.replaceValue(value, name, passedImmutable)) return true;
  }
  return false;
}

void ZMPScope::setValue(ZMPValueRef value, const ZMPName& name) {
  if (!assignValue(value, name)) propertyMap_.setValue(std::move(value), name);
}

const ZMPValueRef& ZMPScope::valueForName(const ZMPName& name) const {
  for (const ZMPScope* s = this; s; s = s->parentScope_.get())
    if (const ZMPValueRef* v = s->propertyMap_.findValue(name)) return *v;
  // An unbound name and one bound to undefined look alike here; hasName tells them apart.
  return ZMPUndefined();
}

ZMPObjectManager* ZMPScope::objectManager() {
  if (objectManager_) return objectManager_;
  for (ZMPScope* s = parentScope_.get(); s; s = s->parentScope_.get()) {
    if (s->objectManager_) {
      objectManager_ = s->objectManager_;
      break;
    }
  }
  // A null result is not remembered, so a later call searches again.
  return objectManager_;
}

void ZMPScope::setObjectManager(std::shared_ptr<ZMPObjectManager> objectManager) {
  ownedManager_ = std::move(objectManager);
  objectManager_ = ownedManager_.get();
}

void ZMPScope::markInto(ZMPMarker& marker) {
  for (ZMPScope* s = this; s; s = s->parentScope_.get()) {
    // A scope marked in this pass had its ancestors marked by the same walk, so the rest of the
    // chain can be skipped and a shared parent's bytes count once.
    if (s->markPass_ == marker.pass()) return;
    s->markPass_ = marker.pass();
    marker.noteBytes(ZMPObjectManager::bytesOfObject(sizeof(ZMPScope)) +
                     s->propertyMap_.count() * ZMPObjectManager::bytesOfProperty(8));
    s->propertyMap_.pushValues(marker);
  }
}

void ZMPScope::mark() {
  ZMPMarker marker(ZMPObjectManager::nextMarkPass());
  marker.push(this);
  marker.drain();
}
