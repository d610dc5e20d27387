// Values attached to objects from outside (the platform's associated objects): a side table keyed
// by object address and key address. Owners remove an object's entries when it goes away.
#pragma once

#include "platform/foundation/Value.h"

namespace AssociatedObjects {

// Stores value for (object, key); a null value removes the entry. key may be nullptr.
void set(const void* object, const void* key, Value value);
// The value stored for (object, key), null when none.
Value get(const void* object, const void* key);
// Removes every entry of object (the platform does this when the object is freed).
void removeAll(const void* object);
size_t count();

}  // namespace AssociatedObjects
