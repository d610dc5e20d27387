// Copying a schema's attributes into a plain value dictionary.
#include "app/metadata/save/MetadataSnapshot.h"

#include "app/metadata/store/MetadataObject.h"

// Copies each non-null attribute value under the attribute's name, walking the list its entity
// declares; null ones get no key, and an object without an entity gives an empty snapshot.
std::shared_ptr<const MetadataSnapshot> MetadataSnapshot::snapshotOfObject(const MetadataObject& object) {
  Value::Dictionary values;
  if (const auto& entity = object.entity()) {
    for (const auto& attribute : entity->properties()) {
      Value value = object.valueForKey(attribute.name());
      if (!value.isNull()) values.set(attribute.name(), std::move(value));
    }
  }
  return std::make_shared<const MetadataSnapshot>(std::move(values));
}
