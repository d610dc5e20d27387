// The SQLite file behind a persistent store: one table per entity, every value a bound parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/NSEntityDescription.h"
#include "platform/coredata/NSManagedObjectModel.h"
#include "platform/coredata/NSPredicate.h"
#include "platform/coredata/NSSortDescriptor.h"
#include "platform/foundation/Error.h"

class SQLiteConnection;

struct StoreRow {
  int64_t row = 0;
  std::vector<Value> values;  // one per attribute of the entity, in model order
};

struct StoreChange {
  enum class Kind { Insert, Update, Delete };
  Kind kind = Kind::Insert;
  const NSEntityDescription* entity = nullptr;
  int64_t row = 0;              // updates and deletes
  std::vector<int> attributes;  // inserts and updates: indexes into the entity's properties
  std::vector<Value> values;    // matching attributes
};

class SQLiteStore {
 public:
  // Opens or creates the file and brings its tables up to the model (see the coordinator).
  static std::unique_ptr<SQLiteStore> open(const std::string& path, const NSManagedObjectModel& model, bool migrate,
                                           Error* error);
  ~SQLiteStore();
  SQLiteStore(const SQLiteStore&) = delete;
  SQLiteStore& operator=(const SQLiteStore&) = delete;

  // limit 0: all rows.
  std::optional<std::vector<StoreRow>> fetchRows(const NSEntityDescription& entity, const NSPredicate* predicate,
                                                 const std::vector<NSSortDescriptor>& sort, size_t limit, Error* error);
  std::optional<int64_t> countRows(const NSEntityDescription& entity, const NSPredicate* predicate, size_t limit,
                                   Error* error);
  // All changes in one transaction; on failure nothing is written. insertedRows gets the new row
  // numbers of the inserts, in order.
  bool applyChanges(const std::vector<StoreChange>& changes, std::vector<int64_t>* insertedRows, Error* error);

  static std::string tableName(const NSEntityDescription& entity);
  static std::string columnName(const std::string& attributeName);
  // Whether a missing store's file is written from the image of its tables (the default) or made
  // by SQL; for the tests that hold the two equal.
  static void setMakesNewFilesFromImage(bool fromImage);

 private:
  SQLiteStore();
  // The statement that makes the entity's table, as SQLite keeps it.
  static std::string createStatement(const NSEntityDescription& entity);
  Error sqliteError(int64_t code, const std::string& what) const;
  bool execute(const char* sql, Error* error, int64_t code);

  std::unique_ptr<SQLiteConnection> db_;
};
