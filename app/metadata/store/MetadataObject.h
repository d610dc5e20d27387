// One stored metadata schema (or the unsaved working copy of one asset's metadata).
#pragma once

#include <memory>
#include <string>

#include "platform/coredata/NSManagedObject.h"

// Attributes are reached by their schema keys through valueForKey/setValue; a fresh object reads
// nil everywhere, so every "_selected" flag reads NO.
class MetadataObject : public NSManagedObject {
 public:
  explicit MetadataObject(std::shared_ptr<NSEntityDescription> entity) : NSManagedObject(std::move(entity)) {}

  // Makes the store build MetadataObject for the entity "MetadataObject" (idempotent).
  static void registerClass();

  std::string schema_name() const { return valueForKey("schema_name").asString(); }
  void setSchema_name(const std::string& name) { setValue(name, "schema_name"); }
  Value schema_modify_date() const { return valueForKey("schema_modify_date"); }
  void setSchema_modify_date(Date date) { setValue(date, "schema_modify_date"); }
  // A "_selected" flag as a Boolean (nil reads NO).
  bool isSelected(const std::string& coreDataSelectedKey) const { return valueForKey(coreDataSelectedKey).boolValue(); }

  // The name must be a non-empty string; otherwise domain "domain", code 100, "Invalid schema name".
  bool validateSchema_name(Value* value, Error* error);
  bool validateValue(Value* value, const std::string& key, Error* error) override;
};
