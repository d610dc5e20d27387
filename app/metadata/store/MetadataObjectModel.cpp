// Deriving the store's entity from the catalogue.
#include "app/metadata/store/MetadataObjectModel.h"

#include "app/metadata/catalogue/AttributeCatalogue.h"

// Turns the attribute catalogue into a Core Data model with a single entity. Each catalogue entry
// yields a typed value attribute and a Boolean flag, with the type looked up from the entry's
// numeric field type.
NSAttributeType MetadataObjectModel::valueTypeForFieldType(int fieldType) {
  switch (fieldType) {
    case 8: return NSDecimalAttributeType;
    case 14: return NSBooleanAttributeType;
    case 15: return NSInteger64AttributeType;
    default: return NSStringAttributeType;
  }
}

std::shared_ptr<NSEntityDescription> MetadataObjectModel::entity() {
  std::vector<NSAttributeDescription> attributes;
  attributes.emplace_back("schema_name", NSStringAttributeType);
  attributes.emplace_back("schema_modify_date", NSDateAttributeType);
  for (const auto& entry : AttributeCatalogue::entries()) {
    // The name was added above, and a second attribute of that name would clash; its flag is still
    // added. With one such entry among n, the total is 2 + (n - 1) + n, so 76 entries give 153.
    if (std::string_view(entry.coreDataKey) != "schema_name")
      attributes.emplace_back(entry.coreDataKey, valueTypeForFieldType(entry.fieldType));
    attributes.emplace_back(entry.coreDataSelectedKey, NSBooleanAttributeType);
  }
  auto entity = std::make_shared<NSEntityDescription>("MetadataObject");
  entity->setProperties(std::move(attributes));
  return entity;
}

std::shared_ptr<NSManagedObjectModel> MetadataObjectModel::model() {
  auto model = std::make_shared<NSManagedObjectModel>();
  model->setEntities({entity()});
  return model;
}
