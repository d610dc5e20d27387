// Adding the SQLite store to a coordinator.
#include "platform/coredata/NSPersistentStoreCoordinator.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/SQLiteStore.h"

// Opens a SQLite store for a model and keeps it in the coordinator, which takes one store at most.
// The checks on type, model and existing store all run before the database is opened, so a refused
// call never reaches SQLiteStore::open.
NSPersistentStore::NSPersistentStore(std::string type, std::string url, std::unique_ptr<SQLiteStore> backend)
    : type_(std::move(type)), url_(std::move(url)), backend_(std::move(backend)) {}

// Defaulted here, where SQLiteStore.h is included, because destroying the unique_ptr backend needs
// the complete type.
NSPersistentStore::~NSPersistentStore() = default;

NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model)
    : model_(std::move(model)) {}

std::shared_ptr<NSPersistentStore>
NSPersistentStoreCoordinator::addPersistentStoreWithType(const std::string& storeType, const std::string& configuration,
                                                         const std::string& url, const Value::Dictionary& options,
                                                         Error* error) {
  (void)configuration;  // the model has no configurations: every entity goes to the one store
  if (storeType != NSSQLiteStoreType) {
    setError(error, Error::withDescription(kCocoaErrorDomain, NSPersistentStoreInvalidTypeError,
                                           "Unknown store type " + storeType));
    return nullptr;
  }
  if (!model_) {
    setError(error,
             Error::withDescription(kCocoaErrorDomain, NSPersistentStoreOpenError, "The coordinator has no model"));
    return nullptr;
  }
  if (!stores_.empty()) {
    setError(error, Error::withDescription(kCocoaErrorDomain, NSPersistentStoreOperationError,
                                           "The coordinator already has a store"));
    return nullptr;
  }
  // Both options must be true: asking for automatic migration without an inferred mapping opens
  // the store with migrate false.
  bool migrate = options.get(NSMigratePersistentStoresAutomaticallyOption).boolValue() &&
                 options.get(NSInferMappingModelAutomaticallyOption).boolValue();
  auto backend = SQLiteStore::open(url, *model_, migrate, error);
  // The error pointer went to open, so none is set here; stores_ is still empty, and a later call
  // may try again.
  if (!backend) return nullptr;
  auto store = std::make_shared<NSPersistentStore>(storeType, url, std::move(backend));
  // Ownership is shared with the caller, and from here on the emptiness check above refuses
  // another add.
  stores_.push_back(store);
  return store;
}
