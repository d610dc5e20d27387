// An object of an entity, kept by a context: key-value access, change tracking and validation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/NSEntityDescription.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class NSManagedObjectContext;

class NSManagedObject : public std::enable_shared_from_this<NSManagedObject> {
 public:
  explicit NSManagedObject(std::shared_ptr<NSEntityDescription> entity);
  virtual ~NSManagedObject() = default;
  NSManagedObject(const NSManagedObject&) = delete;
  NSManagedObject& operator=(const NSManagedObject&) = delete;

  const std::shared_ptr<NSEntityDescription>& entity() const { return entity_; }
  // The context that holds the object; null once it was reset, the object was saved as deleted,
  // or before it was inserted.
  std::shared_ptr<NSManagedObjectContext> managedObjectContext() const { return context_.lock(); }

  // Key-value access to the attributes. An unknown key throws NSUnknownKeyException.
  Value valueForKey(const std::string& key) const;
  void setValue(Value value, const std::string& key);

  bool isInserted() const { return inserted_; }
  bool isDeleted() const { return deleted_; }
  bool isUpdated() const { return updated_; }
  // Inserted, deleted, or set since the last save (even to the value it had).
  bool hasChanges() const { return inserted_ || deleted_ || updated_; }
  // Some attribute differs from the last saved value (for an inserted object: from nil).
  bool hasPersistentChangedValues() const;
  // The attributes that differ from the last saved values, with their current values.
  Value::Dictionary changedValues() const;
  Value::Dictionary committedValuesForKeys(const std::vector<std::string>& keys) const;

  // Row of the object in its store; 0 while it has not been saved.
  int64_t storeIdentifier() const { return storeIdentifier_; }
  bool hasTemporaryID() const { return storeIdentifier_ == 0; }

  // Validation as a save runs it: each attribute through validateValue.
  bool validateForInsert(Error* error);
  bool validateForUpdate(Error* error);
  bool validateForDelete(Error*) { return true; }
  // Checks that value fits the attribute (class, optionality). Subclasses add their own per-key
  // checks by overriding this and calling it; a check may replace *value.
  virtual bool validateValue(Value* value, const std::string& key, Error* error);

  // Classes that represent entities, found by the entity's managedObjectClassName.
  using Factory = std::function<std::shared_ptr<NSManagedObject>(std::shared_ptr<NSEntityDescription>)>;
  static void registerSubclass(const std::string& className, Factory factory);
  static std::shared_ptr<NSManagedObject> makeObjectForEntity(const std::shared_ptr<NSEntityDescription>& entity);

 private:
  friend class NSManagedObjectContext;
  int attributeIndex(const std::string& key) const;  // throws for unknown keys
  bool validateAll(Error* error);

  std::shared_ptr<NSEntityDescription> entity_;
  std::weak_ptr<NSManagedObjectContext> context_;
  std::vector<Value> values_;
  std::vector<Value> committed_;
  int64_t storeIdentifier_ = 0;
  bool inserted_ = false;
  bool deleted_ = false;
  bool updated_ = false;
};
