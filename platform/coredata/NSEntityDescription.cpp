// Entity attributes by name and the insertion of new objects.
#include "platform/coredata/NSEntityDescription.h"

#include <algorithm>

#include "platform/coredata/NSManagedObject.h"
#include "platform/coredata/NSManagedObjectContext.h"
#include "platform/foundation/Exception.h"

void NSEntityDescription::setProperties(std::vector<NSAttributeDescription> attributes) {
  attributes_ = std::move(attributes);
  index_.resize(attributes_.size());
  for (size_t i = 0; i < attributes_.size(); ++i) index_[i] = static_cast<int>(i);
  std::stable_sort(index_.begin(), index_.end(),
                   [this](int a, int b) { return attributes_[size_t(a)].name() < attributes_[size_t(b)].name(); });
}

std::map<std::string, NSAttributeDescription> NSEntityDescription::attributesByName() const {
  std::map<std::string, NSAttributeDescription> result;
  for (const auto& attribute : attributes_) result.emplace(attribute.name(), attribute);
  return result;
}

int NSEntityDescription::indexOfAttribute(const std::string& key) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), key, [this](int index, const std::string& name) {
    return attributes_[size_t(index)].name() < name;
  });
  return it != index_.end() && attributes_[size_t(*it)].name() == key ? *it : -1;
}

std::shared_ptr<NSManagedObject>
NSEntityDescription::insertNewObjectForEntityForName(const std::string& entityName,
                                                     const std::shared_ptr<NSManagedObjectContext>& context) {
  if (!context)
    Exception::raise(kInvalidArgumentException, "insertNewObjectForEntityForName: nil is not a legal context");
  auto coordinator = context->persistentStoreCoordinator();
  auto entity = coordinator && coordinator->managedObjectModel()
                    ? coordinator->managedObjectModel()->entityNamed(entityName)
                    : nullptr;
  if (!entity)
    Exception::raise(kInvalidArgumentException,
                     "+entityForName: could not locate an entity named '" + entityName + "' in this model.");
  auto object = NSManagedObject::makeObjectForEntity(entity);
  context->insertObject(object);
  return object;
}
