// One class of the object runtime.
#include "platform/runtime/RuntimeClass.h"

#include "platform/runtime/ClassRegistry.h"

// Holds one class's description and answers questions about it by walking from the class itself up
// through its superclasses. Each step finds the next class by name in the shared registry, so a
// superclass registered or replaced later is picked up. Selectors added at run time go into the
// sets, not into the stored description, and are guarded by the class's own lock.
RuntimeClass::RuntimeClass(Description description) : d_(std::move(description)) {
  protocols_.insert(d_.protocols.begin(), d_.protocols.end());
  instanceSelectors_.insert(d_.instanceSelectors.begin(), d_.instanceSelectors.end());
  classSelectors_.insert(d_.classSelectors.begin(), d_.classSelectors.end());
}

const RuntimeClass* RuntimeClass::superclass() const {
  // A class naming itself as superclass counts as a root.
  if (d_.superclassName.empty() || d_.superclassName == d_.name) return nullptr;
  return ClassRegistry::shared().classNamed(d_.superclassName);
}

namespace {
// Walks at most this many superclasses, so that a cycle among registered names cannot hang a lookup.
constexpr int kMaxChain = 256;
}  // namespace

bool RuntimeClass::conformsToProtocol(const std::string& protocol) const {
  int n = 0;
  // The protocol set is filled only in the constructor, so it is read without the lock.
  for (const RuntimeClass* c = this; c && n < kMaxChain; c = c->superclass(), ++n)
    if (c->protocols_.count(protocol)) return true;
  return false;
}

bool RuntimeClass::instancesRespondToSelector(const std::string& selector) const {
  int n = 0;
  for (const RuntimeClass* c = this; c && n < kMaxChain; c = c->superclass(), ++n)
    if (c->hasSelector(c->instanceSelectors_, selector)) return true;
  return false;
}

bool RuntimeClass::respondsToSelector(const std::string& classSelector) const {
  int n = 0;
  for (const RuntimeClass* c = this; c && n < kMaxChain; c = c->superclass(), ++n)
    if (c->hasSelector(c->classSelectors_, classSelector)) return true;
  return false;
}

// A class counts as a subclass of itself, because the walk starts at this.
bool RuntimeClass::isSubclassOfClass(const std::string& className) const {
  int n = 0;
  for (const RuntimeClass* c = this; c && n < kMaxChain; c = c->superclass(), ++n)
    if (c->name() == className) return true;
  return false;
}

Value RuntimeClass::createInstance() const { return d_.factory ? d_.factory() : Value(); }

bool RuntimeClass::hasSelector(const std::set<std::string>& set, const std::string& selector) const {
  // Held for this one look-up only, so it is free again before superclass() takes the registry's
  // lock.
  std::shared_lock lock(mutex_);
  return set.count(selector) != 0;
}

void RuntimeClass::addSelector(std::set<std::string>& set, const std::string& selector) {
  std::unique_lock lock(mutex_);
  set.insert(selector);
}
