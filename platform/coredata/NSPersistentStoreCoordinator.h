// The coordinator between contexts and the store file: opens (and migrates) SQLite stores.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/NSManagedObjectModel.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr const char* NSSQLiteStoreType = "SQLite";
inline constexpr const char* NSMigratePersistentStoresAutomaticallyOption =
    "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr const char* NSInferMappingModelAutomaticallyOption = "NSInferMappingModelAutomaticallyOption";

class SQLiteStore;

// One opened store file. Each entity has one table whose columns are its attributes, all nullable.
class NSPersistentStore {
 public:
  NSPersistentStore(std::string type, std::string url, std::unique_ptr<SQLiteStore> backend);
  ~NSPersistentStore();
  const std::string& type() const { return type_; }
  const std::string& URL() const { return url_; }
  SQLiteStore& backend() { return *backend_; }

 private:
  std::string type_;
  std::string url_;
  std::unique_ptr<SQLiteStore> backend_;
};

class NSPersistentStoreCoordinator {
 public:
  explicit NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model);

  const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return model_; }

  // Opens or creates the store file at url. Only NSSQLiteStoreType and one store per coordinator.
  // A store whose tables lack attributes of the model gains them as new nullable columns when both
  // migration options are YES; otherwise it is refused (NSPersistentStoreIncompatibleVersionHashError).
  std::shared_ptr<NSPersistentStore> addPersistentStoreWithType(const std::string& storeType,
                                                                const std::string& configuration,
                                                                const std::string& url,
                                                                const Value::Dictionary& options, Error* error);
  const std::vector<std::shared_ptr<NSPersistentStore>>& persistentStores() const { return stores_; }

 private:
  std::shared_ptr<NSManagedObjectModel> model_;
  std::vector<std::shared_ptr<NSPersistentStore>> stores_;
};
