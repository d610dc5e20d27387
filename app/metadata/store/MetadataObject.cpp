// The schema object's name validation and its registration with the store.
#include "app/metadata/store/MetadataObject.h"

void MetadataObject::registerClass() {
  NSManagedObject::registerSubclass("MetadataObject", [](std::shared_ptr<NSEntityDescription> entity) {
    return std::static_pointer_cast<NSManagedObject>(std::make_shared<MetadataObject>(std::move(entity)));
  });
}

bool MetadataObject::validateSchema_name(Value* value, Error* error) {
  setError(error, Error());
  // Length of a non-string (nil included) counts as 0.
  if (!value || !value->isString() || value->asString().empty()) {
    setError(error, Error::withDescription("domain", 100, "Invalid schema name"));
    return false;
  }
  return true;
}

bool MetadataObject::validateValue(Value* value, const std::string& key, Error* error) {
  if (key == "schema_name" && !validateSchema_name(value, error)) return false;
  return NSManagedObject::validateValue(value, key, error);
}
