// The scratch pad of managed objects: inserts, edits and deletes held until save or reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/coredata/NSFetchRequest.h"
#include "platform/coredata/NSManagedObject.h"
#include "platform/coredata/NSPersistentStoreCoordinator.h"
#include "platform/foundation/Error.h"

enum NSManagedObjectContextConcurrencyType {
  NSConfinementConcurrencyType = 0,
  NSPrivateQueueConcurrencyType = 1,
  NSMainQueueConcurrencyType = 2,
};

inline constexpr size_t NSNotFound = static_cast<size_t>(std::numeric_limits<int64_t>::max());

// Used from one thread (the main thread for the main-queue type); it takes no locks.
class NSManagedObjectContext : public std::enable_shared_from_this<NSManagedObjectContext> {
 public:
  explicit NSManagedObjectContext(NSManagedObjectContextConcurrencyType type) : concurrencyType_(type) {}
  ~NSManagedObjectContext();

  NSManagedObjectContextConcurrencyType concurrencyType() const { return concurrencyType_; }
  const std::shared_ptr<NSPersistentStoreCoordinator>& persistentStoreCoordinator() const { return coordinator_; }
  void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);

  void insertObject(const std::shared_ptr<NSManagedObject>& object);
  // An unsaved inserted object simply leaves the context; a saved one is deleted at the next save.
  void deleteObject(const std::shared_ptr<NSManagedObject>& object);

  bool hasChanges() const;
  std::vector<std::shared_ptr<NSManagedObject>> insertedObjects() const;
  std::vector<std::shared_ptr<NSManagedObject>> updatedObjects() const;
  std::vector<std::shared_ptr<NSManagedObject>> deletedObjects() const;
  std::vector<std::shared_ptr<NSManagedObject>> registeredObjects() const;

  // Validates every inserted and updated object, then writes all changes in one transaction.
  // One invalid object refuses the whole save (its error; several give NSValidationMultipleErrorsError);
  // a refused or failed save leaves every change in the context.
  bool save(Error* error);
  // Forgets every object and every unsaved change; objects handed out earlier are detached.
  void reset();

  // Nullopt (with error) when the store fails. Unknown entity or keys throw NSInvalidArgumentException.
  std::optional<std::vector<std::shared_ptr<NSManagedObject>>> executeFetchRequest(const NSFetchRequest& request,
                                                                                   Error* error);
  // NSNotFound (with error) when the store fails.
  size_t countForFetchRequest(const NSFetchRequest& request, Error* error);

 private:
  friend class NSManagedObject;
  void objectDidChange(NSManagedObject& object);
  std::shared_ptr<NSEntityDescription> entityForRequest(const NSFetchRequest& request) const;
  SQLiteStore* store() const;
  std::optional<std::vector<std::shared_ptr<NSManagedObject>>> fetch(const NSFetchRequest& request, Error* error);
  void detach(NSManagedObject& object);

  NSManagedObjectContextConcurrencyType concurrencyType_;
  std::shared_ptr<NSPersistentStoreCoordinator> coordinator_;
  // Objects with a store row, by entity name and row; then unsaved inserts in insertion order.
  std::map<std::pair<std::string, int64_t>, std::shared_ptr<NSManagedObject>> registered_;
  std::vector<std::shared_ptr<NSManagedObject>> inserted_;
};
