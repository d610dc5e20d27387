// One entity of an object model: its name, the class of its objects and its attributes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/NSAttributeDescription.h"

class NSManagedObject;
class NSManagedObjectContext;

class NSEntityDescription {
 public:
  NSEntityDescription() = default;
  explicit NSEntityDescription(std::string name) : name_(std::move(name)), managedObjectClassName_(name_) {}

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // The registered class whose objects represent this entity (NSManagedObject when none is registered).
  const std::string& managedObjectClassName() const { return managedObjectClassName_; }
  void setManagedObjectClassName(std::string name) { managedObjectClassName_ = std::move(name); }

  // Attributes in model order.
  const std::vector<NSAttributeDescription>& properties() const { return attributes_; }
  void setProperties(std::vector<NSAttributeDescription> attributes);
  std::map<std::string, NSAttributeDescription> attributesByName() const;
  // Index of the attribute named key in properties(), or -1.
  int indexOfAttribute(const std::string& key) const;

  // Makes an object of the entity's class and inserts it into context.
  // Throws NSInvalidArgumentException when the context's model has no such entity.
  static std::shared_ptr<NSManagedObject>
  insertNewObjectForEntityForName(const std::string& entityName,
                                  const std::shared_ptr<NSManagedObjectContext>& context);

 private:
  std::string name_;
  std::string managedObjectClassName_;
  std::vector<NSAttributeDescription> attributes_;
  // The attributes' indices in the order of their names (of equal names, the first attribute first):
  // looked up by halves, without a node and a copy of the name for each attribute.
  std::vector<int> index_;
};
