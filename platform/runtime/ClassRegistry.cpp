// The table of classes by name.
#include "platform/runtime/ClassRegistry.h"

#include <algorithm>

// Keeps the classes in one map by name and a second by C++ type, both guarded by mutex_, while
// loadMutex_ serialises loading and resetting. Loaders fill the table through registerClass, and
// queries find a class by name or type and then let it walk its own superclass chain. Classes
// leave the maps only by moving to retired_, so a returned pointer outlives both replacement and
// reset.
ClassRegistry& ClassRegistry::shared() {
  static ClassRegistry registry;
  return registry;
}

// A loader must not call load or reset itself, since loadMutex_ is not recursive and is held while
// it runs.
void ClassRegistry::load(const std::vector<Loader>& loaders) {
  // Loaders run outside the class table's lock (they register classes), but one at a time.
  std::lock_guard lock(loadMutex_);
  for (Loader loader : loaders) {
    if (!loader || std::find(loaded_.begin(), loaded_.end(), loader) != loaded_.end()) continue;
    // Recorded before it runs, so a loader that throws is not run again by a later load.
    loaded_.push_back(loader);
    loader(*this);
  }
}

const RuntimeClass* ClassRegistry::registerClass(RuntimeClass::Description description) {
  auto cls = std::make_unique<RuntimeClass>(std::move(description));
  const RuntimeClass* raw = cls.get();
  std::unique_lock lock(mutex_);
  // A new name gets an empty slot here, so a filled slot means the name is being replaced.
  auto& slot = classes_[raw->name()];
  if (slot) {
    {
      // Keep the selectors added at run time to the class being replaced.
      std::shared_lock old(slot->mutex_);
      cls->instanceSelectors_.insert(slot->instanceSelectors_.begin(), slot->instanceSelectors_.end());
      cls->classSelectors_.insert(slot->classSelectors_.begin(), slot->classSelectors_.end());
    }
    // The new description may carry another type or none, so the old type's entry goes first.
    if (slot->type()) byType_.erase(std::type_index(*slot->type()));
    retired_.push_back(std::move(slot));
  }
  slot = std::move(cls);
  if (raw->type()) byType_[std::type_index(*raw->type())] = raw;
  return raw;
}

bool ClassRegistry::addInstanceSelector(const std::string& className, const std::string& selector) {
  std::unique_lock lock(mutex_);
  auto it = classes_.find(className);
  if (it == classes_.end()) return false;
  // The registry lock is taken before the class's own lock, the same order as in registerClass.
  it->second->addSelector(it->second->instanceSelectors_, selector);
  return true;
}

bool ClassRegistry::addClassSelector(const std::string& className, const std::string& selector) {
  std::unique_lock lock(mutex_);
  auto it = classes_.find(className);
  if (it == classes_.end()) return false;
  it->second->addSelector(it->second->classSelectors_, selector);
  return true;
}

const RuntimeClass* ClassRegistry::classNamed(const std::string& name) const {
  std::shared_lock lock(mutex_);
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second.get();
}

// Matches the exact type only: an object of an unregistered derived type gives nullptr even when
// its base is registered.
const RuntimeClass* ClassRegistry::classForType(const std::type_info& type) const {
  std::shared_lock lock(mutex_);
  auto it = byType_.find(std::type_index(type));
  return it == byType_.end() ? nullptr : it->second;
}

std::vector<std::string> ClassRegistry::classNames() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, cls] : classes_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

bool ClassRegistry::instancesRespondToSelector(const std::string& className, const std::string& selector) const {
  // classNamed has released mutex_ by the time it returns, which matters because the chain walk
  // locks it again for each superclass.
  const RuntimeClass* c = classNamed(className);
  return c && c->instancesRespondToSelector(selector);
}

bool ClassRegistry::respondsToSelector(const std::string& className, const std::string& classSelector) const {
  const RuntimeClass* c = classNamed(className);
  return c && c->respondsToSelector(classSelector);
}

bool ClassRegistry::conformsToProtocol(const std::string& className, const std::string& protocol) const {
  const RuntimeClass* c = classNamed(className);
  return c && c->conformsToProtocol(protocol);
}

void ClassRegistry::reset() {
  // Taken before mutex_, the order load and its loaders follow; the reverse could deadlock.
  std::lock_guard loadLock(loadMutex_);
  std::unique_lock lock(mutex_);
  for (auto& [name, cls] : classes_) retired_.push_back(std::move(cls));
  classes_.clear();
  byType_.clear();
  // With this list empty, the next load runs its loaders again.
  loaded_.clear();
}
