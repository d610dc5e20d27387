// The associated-object side table.
#include "platform/runtime/AssociatedObjects.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {
// Keeps one process-wide map from an (object, key) address pair to a Value, guarded by one mutex
// that every function here takes. The pair order keeps an object's entries next to each other,
// which lets them be removed as one run. Displaced values are moved out under the lock and
// destroyed after it.
std::mutex gMutex;
std::map<std::pair<const void*, const void*>, Value>& table() {
  static std::map<std::pair<const void*, const void*>, Value> map;
  return map;
}
}  // namespace

namespace AssociatedObjects {

void set(const void* object, const void* key, Value value) {
  Value old;  // released outside the lock: its destructor may reach this table again
  {
    std::lock_guard lock(gMutex);
    auto k = std::make_pair(object, key);
    auto it = table().find(k);
    if (it != table().end()) {
      old = std::move(it->second);
      // A null value erases the entry; for a pair with no entry it does nothing.
      if (value.isNull()) table().erase(it);
      else it->second = std::move(value);
    } else if (!value.isNull()) {
      table().emplace(k, std::move(value));
    }
  }
}

Value get(const void* object, const void* key) {
  std::lock_guard lock(gMutex);
  auto it = table().find(std::make_pair(object, key));
  return it == table().end() ? Value() : it->second;
}

void removeAll(const void* object) {
  std::vector<Value> released;
  {
    std::lock_guard lock(gMutex);
    auto& t = table();
    // The null key sorts first, so the scan starts at the object's first entry, including one
    // stored under a null key.
    auto it = t.lower_bound(std::make_pair(object, static_cast<const void*>(nullptr)));
    while (it != t.end() && it->first.first == object) {
      released.push_back(std::move(it->second));
      it = t.erase(it);
    }
  }
}

size_t count() {
  std::lock_guard lock(gMutex);
  return table().size();
}

}  // namespace AssociatedObjects
