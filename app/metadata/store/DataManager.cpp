// The schema store's Core Data stack, schema list, saving and name checks.
#include "app/metadata/store/DataManager.h"

#include "app/metadata/catalogue/PickerStrings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"

namespace {

// Keeps one process-wide Core Data stack and answers questions about the schemas stored in it.
// Asking for the context pulls in the coordinator, which pulls in the model, and each piece is
// cached once made. Fetching, saving and name checks all start from that context, so they share
// its state and its failures. A fetch replaces the cached schema list, and tearDown clears
// everything together.
struct Stack {
  std::shared_ptr<NSManagedObjectModel> model;
  std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
  std::shared_ptr<NSManagedObjectContext> context;
  std::optional<std::vector<std::shared_ptr<MetadataObject>>> storedSchemaObjects;
};

// A function-local static is built on the first call, so it does not depend on the initialization
// order of other statics.
Stack& stack() {
  static Stack instance;
  return instance;
}

}  // namespace

void DataManager::initCoreData() { managedObjectContext(); }

std::shared_ptr<NSManagedObjectContext> DataManager::managedObjectContext() {
  auto& s = stack();
  if (s.context) return s.context;
  auto coordinator = persistentStoreCoordinator();
  // Nothing is cached on this path, so a later call can still build the context.
  if (!coordinator) return nullptr;
  s.context = std::make_shared<NSManagedObjectContext>(NSMainQueueConcurrencyType);
  s.context->setPersistentStoreCoordinator(coordinator);
  return s.context;
}

std::shared_ptr<NSManagedObjectModel> DataManager::managedObjectModel() {
  auto& s = stack();
  if (s.model) return s.model;
  // Must come before objects are fetched: fetchSchemaObjects keeps just those that are
  // MetadataObject instances.
  MetadataObject::registerClass();
  auto path = Bundle::mainBundle()->pathForResource("Model", "momd");
  Error error;
  s.model = path ? NSManagedObjectModel::modelWithContentsOfURL(*path, &error) : nullptr;
  if (!s.model)
    SystemLog::logf("Model resource unavailable: %s", path ? error.description().c_str() : "Model.momd missing");
  return s.model;
}

std::shared_ptr<NSPersistentStoreCoordinator> DataManager::persistentStoreCoordinator() {
  auto& s = stack();
  if (s.coordinator) return s.coordinator;
  auto model = managedObjectModel();
  if (!model) return nullptr;  // a coordinator cannot be made without a model
  std::string storeURL = PathUtil::appendingPathComponent(applicationDocumentsDirectory(), "Model.sqlite");
  // Let Core Data open a store written with an earlier model by inferring the mapping, instead of
  // refusing it.
  Value::Dictionary options{{NSMigratePersistentStoresAutomaticallyOption, true},
                            {NSInferMappingModelAutomaticallyOption, true}};
  s.coordinator = std::make_shared<NSPersistentStoreCoordinator>(model);
  Error error;
  // On failure the coordinator stays cached without a store, so the add is not tried again until
  // tearDown. nameForMetadataObjectAvailable looks for this state.
  if (!s.coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", storeURL, options, &error))
    SystemLog::logf("Unresolved error %s, %s", error.description().c_str(),
                    Value(error.userInfo()).description().c_str());
  return s.coordinator;
}

std::string DataManager::applicationDocumentsDirectory() {
  auto urls = FileManager::defaultManager()->URLsForDirectory(SearchPathDirectory::DocumentDirectory, UserDomainMask);
  return urls.empty() ? Sandbox::documentsPath() : urls.back();
}

void DataManager::fetchSchemaObjects() {
  auto& s = stack();
  // The old list is let go before the reset below, after which objects fetched earlier must not be
  // used.
  s.storedSchemaObjects.emplace();
  auto context = managedObjectContext();
  if (!context) return;
  // Discards unsaved changes too, so call saveContext first if they matter.
  context->reset();
  NSFetchRequest request("MetadataObject");
  request.setFetchBatchSize(20);
  request.setSortDescriptors({NSSortDescriptor("schema_name", true)});
  Error error;
  auto objects = context->executeFetchRequest(request, &error);
  if (!objects) {
    SystemLog::logf("fetchResults error %s, %s", error.description().c_str(),
                    Value(error.userInfo()).description().c_str());
    // Separates a failed fetch (nullopt) from a store without schemas (an empty list).
    s.storedSchemaObjects.reset();
    return;
  }
  for (const auto& object : *objects)
    if (auto schema = std::dynamic_pointer_cast<MetadataObject>(object)) s.storedSchemaObjects->push_back(schema);
}

const std::optional<std::vector<std::shared_ptr<MetadataObject>>>& DataManager::storedSchemaObjects() {
  return stack().storedSchemaObjects;
}

bool DataManager::saveContext() {
  auto context = managedObjectContext();
  if (!context || !context->hasChanges()) return true;
  Error error;
  // A failed save leaves the changes pending in the context, so a later call tries them again.
  if (!context->save(&error)) {
    SystemLog::logf("Save Error: %s", error.description().c_str());
    return false;
  }
  return true;
}

bool DataManager::schemaNameIsAvailable(const std::string& name) {
  // Compared with the localized titles, so the reserved names follow the current language.
  if (name == PKAssetsPickerLocalizedString("remove GPS metadata") ||
      name == PKAssetsPickerLocalizedString("clear all metadata"))
    return false;
  return nameForMetadataObjectAvailable(name);
}

bool DataManager::nameForMetadataObjectAvailable(const std::string& name) {
  auto context = managedObjectContext();
  if (!context) return false;  // nothing could be counted
  // A store that could not be opened holds nothing to count against, which says nothing about the
  // name: it is not available until the store is.
  const auto& coordinator = context->persistentStoreCoordinator();
  if (!coordinator || coordinator->persistentStores().empty()) return false;
  NSFetchRequest request("MetadataObject");
  // The name is a bound value of the predicate, never part of the query text.
  request.setPredicate(NSPredicate::predicateWithFormat("schema_name = %@", {Value(name)}));
  // Counts saved rows only: an unsaved new schema does not block its own name, while a saved one
  // renamed but not yet saved still holds its old name.
  request.setIncludesPendingChanges(false);
  // The answer depends just on zero or not, so counting past a second match would be wasted work.
  request.setFetchLimit(2);
  Error error;
  size_t count = context->countForFetchRequest(request, &error);
  // A failed count must not let a second schema take a name that may well be in use.
  if (count == NSNotFound) return false;
  return count == 0;
}

void DataManager::tearDown() {
  auto& s = stack();
  // Empties the context first, because a caller may still hold a pointer to it after the stack
  // lets go.
  if (s.context) s.context->reset();
  s = Stack();
}
