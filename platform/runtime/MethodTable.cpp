// Replaceable method implementations.
#include "platform/runtime/MethodTable.h"

#include <mutex>

#include "platform/runtime/ClassRegistry.h"

// Stores type-erased functions in slots by class, selector and kind, each slot holding the current
// and the original one. Installing and replacing write the class's own slot and then announce the
// selector to the class registry. Lookups start at the class and climb by superclass name until a
// filled entry turns up. mutex_ is released before each call into the registry, so the two locks
// never nest.
MethodTable& MethodTable::shared() {
  static MethodTable table;
  return table;
}

void MethodTable::store(const std::string& className, const std::string& selector, bool classMethod, Entry entry,
                        bool original) {
  {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[Key{className, selector, classMethod}];
    slot.current = entry;
    if (original || !slot.original.function) slot.original = entry;
  }
  if (classMethod) ClassRegistry::shared().addClassSelector(className, selector);
  else ClassRegistry::shared().addInstanceSelector(className, selector);
}

MethodTable::Entry MethodTable::exchange(const std::string& className, const std::string& selector, bool classMethod,
                                         Entry entry) {
  // Must come before the exclusive lock: lookup locks mutex_ itself, and a shared_mutex cannot be
  // locked twice by one thread.
  Entry previous = lookup(className, selector, classMethod, false);
  {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[Key{className, selector, classMethod}];
    // The class's own slot may have been filled between the lookup and here; prefer it.
    if (slot.current.function) previous = slot.current;
    // An empty entry leaves the slot without a current function, so later lookups go on to the
    // superclass.
    slot.current = entry;
    // A method added by replacement (none of its own before) keeps the inherited one as its original.
    if (!slot.original.function) slot.original = previous;
  }
  if (classMethod) ClassRegistry::shared().addClassSelector(className, selector);
  else ClassRegistry::shared().addInstanceSelector(className, selector);
  return previous;
}

MethodTable::Entry MethodTable::lookup(const std::string& className, const std::string& selector, bool classMethod,
                                       bool original) const {
  std::string name = className;
  for (int depth = 0; depth < 256 && !name.empty(); ++depth) {
    {
      std::shared_lock lock(mutex_);
      auto it = slots_.find(Key{name, selector, classMethod});
      if (it != slots_.end()) {
        const Entry& e = original ? it->second.original : it->second.current;
        // The entry is copied while the lock is held, and its shared pointer keeps the function
        // alive after a replacement or reset.
        if (e.function) return e;
      }
    }
    const RuntimeClass* cls = ClassRegistry::shared().classNamed(name);
    // An unregistered class, or one named as its own superclass, ends the climb; its own slot has
    // been checked by then.
    if (!cls || cls->superclassName() == name) break;
    name = cls->superclassName();
  }
  return Entry{};
}

void MethodTable::reset() {
  std::unique_lock lock(mutex_);
  slots_.clear();
}
