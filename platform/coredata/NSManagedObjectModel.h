// An object model: the entities that a store holds, loaded from a model resource.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/NSEntityDescription.h"
#include "platform/foundation/Error.h"

// Model resources are JSON: {"entities": [{"name": ..., "representedClassName": ...,
// "attributes": [{"name": ..., "attributeType": "String", "optional": true}, ...]}]}.
// A "Name.momd" folder holds the model in "Name.mom"; any other path is the model file itself.
class NSManagedObjectModel {
 public:
  NSManagedObjectModel() = default;

  // Nil (with error) when the resource is missing or malformed: bad JSON, unknown attribute type,
  // names that are not plain identifiers or that repeat (letter case ignored).
  static std::shared_ptr<NSManagedObjectModel> modelWithContentsOfURL(const std::string& url, Error* error = nullptr);

  const std::vector<std::shared_ptr<NSEntityDescription>>& entities() const { return entities_; }
  // Replaces the entities after the same checks as loading; false (with error) when they fail.
  bool setEntities(std::vector<std::shared_ptr<NSEntityDescription>> entities, Error* error = nullptr);
  std::map<std::string, std::shared_ptr<NSEntityDescription>> entitiesByName() const;
  std::shared_ptr<NSEntityDescription> entityNamed(const std::string& name) const;

  // The model in the resource format above (what a model compiler writes).
  std::string serializedRepresentation() const;

 private:
  std::vector<std::shared_ptr<NSEntityDescription>> entities_;
};
