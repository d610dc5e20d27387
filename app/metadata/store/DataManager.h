// The owner of the schema store: the Core Data stack in process-wide statics and the last fetch.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/metadata/store/MetadataObject.h"
#include "platform/coredata/NSManagedObjectContext.h"
#include "platform/coredata/NSManagedObjectModel.h"
#include "platform/coredata/NSPersistentStoreCoordinator.h"

// Class methods only, all called on the main thread; each piece of the stack is built on first use.
class DataManager {
 public:
  DataManager() = delete;

  static void initCoreData();
  // Nil when no coordinator could be made (no model); the next call tries again.
  static std::shared_ptr<NSManagedObjectContext> managedObjectContext();
  // The resource "Model.momd" of the main bundle; nil when it is missing or unreadable.
  static std::shared_ptr<NSManagedObjectModel> managedObjectModel();
  // Adds the store "Model.sqlite" in Documents; when that fails it logs and stays without a store.
  static std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator();
  static std::string applicationDocumentsDirectory();

  // Resets the context and fetches every schema ordered by schema_name.
  static void fetchSchemaObjects();
  // The last fetch result; nullopt before the first fetch and after a failed one.
  static const std::optional<std::vector<std::shared_ptr<MetadataObject>>>& storedSchemaObjects();
  // YES when there was nothing to save or the save succeeded.
  static bool saveContext();

  // NO for the quick actions' own titles; otherwise nameForMetadataObjectAvailable.
  static bool schemaNameIsAvailable(const std::string& name);
  // YES only when a count of stored schemas with exactly this name succeeds and finds none.
  static bool nameForMetadataObjectAvailable(const std::string& name);

  // Drops the whole stack and the last fetch, so that the next use builds it again (after the
  // sandbox's home or the main bundle changed; tests).
  static void tearDown();
};
