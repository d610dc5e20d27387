// The SQLite store: table per entity, nullable columns, bound parameters, columns added on migration.
#include "platform/coredata/SQLiteStore.h"

#include <sqlite3.h>

#include <cctype>
#include <set>

#include "platform/coredata/CoreDataErrors.h"

namespace {

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_; }
  int prepareCode() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

std::string quoted(const std::string& identifier) {
  std::string result = "\"";
  for (char c : identifier) {
    if (c == '"') result += '"';
    result += c;
  }
  return result + "\"";
}

std::string upper(const std::string& name) {
  std::string result = name;
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

const char* columnType(NSAttributeType type) {
  switch (type) {
    case NSInteger16AttributeType:
    case NSInteger32AttributeType:
    case NSInteger64AttributeType:
    case NSBooleanAttributeType:
      return "INTEGER";
    case NSDecimalAttributeType:
      return "NUMERIC";
    case NSDoubleAttributeType:
    case NSFloatAttributeType:
      return "FLOAT";
    case NSDateAttributeType:
      return "TIMESTAMP";
    case NSBinaryDataAttributeType:
      return "BLOB";
    case NSStringAttributeType:
    case NSUndefinedAttributeType:
      return "VARCHAR";
  }
  return "VARCHAR";
}

int bindValue(sqlite3_stmt* stmt, int index, const Value& value, NSAttributeType type) {
  if (value.isNull()) return sqlite3_bind_null(stmt, index);
  switch (type) {
    case NSInteger16AttributeType:
    case NSInteger32AttributeType:
    case NSInteger64AttributeType:
      return sqlite3_bind_int64(stmt, index, value.integerValue());
    case NSBooleanAttributeType:
      return sqlite3_bind_int(stmt, index, value.boolValue() ? 1 : 0);
    case NSDecimalAttributeType:
      if (value.isReal()) return sqlite3_bind_double(stmt, index, value.doubleValue());
      return sqlite3_bind_int64(stmt, index, value.integerValue());
    case NSDoubleAttributeType:
    case NSFloatAttributeType:
      return sqlite3_bind_double(stmt, index, value.doubleValue());
    case NSDateAttributeType:
      return sqlite3_bind_double(stmt, index, value.asDate().timeIntervalSinceReferenceDate());
    case NSBinaryDataAttributeType: {
      const auto& data = value.asData();
      return sqlite3_bind_blob64(stmt, index, data.data(), data.size(), SQLITE_TRANSIENT);
    }
    case NSStringAttributeType:
    case NSUndefinedAttributeType: {
      std::string text = value.isString() ? value.asString() : value.stringValue();
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  return SQLITE_MISUSE;
}

// A predicate value compared with a column: bound with the column's storage conversion where
// the value has the attribute's class, else as it is (so that it simply compares unequal).
int bindPredicateValue(sqlite3_stmt* stmt, int index, const Value& value, const NSAttributeDescription& attribute) {
  if (value.isNull() || attribute.acceptsValue(value)) return bindValue(stmt, index, value, attribute.attributeType());
  if (value.isString())
    return sqlite3_bind_text64(stmt, index, value.asString().data(), value.asString().size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (value.isReal()) return sqlite3_bind_double(stmt, index, value.doubleValue());
  if (value.isNumber()) return sqlite3_bind_int64(stmt, index, value.integerValue());
  return bindValue(stmt, index, value, NSStringAttributeType);
}

Value columnValue(sqlite3_stmt* stmt, int column, NSAttributeType type) {
  int kind = sqlite3_column_type(stmt, column);
  if (kind == SQLITE_NULL) return Value();
  switch (type) {
    case NSInteger16AttributeType:
    case NSInteger32AttributeType:
    case NSInteger64AttributeType:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    case NSBooleanAttributeType:
      return Value(sqlite3_column_int64(stmt, column) != 0);
    case NSDecimalAttributeType:
      if (kind == SQLITE_INTEGER) return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
      return Value(sqlite3_column_double(stmt, column));
    case NSDoubleAttributeType:
    case NSFloatAttributeType:
      return Value(sqlite3_column_double(stmt, column));
    case NSDateAttributeType:
      return Value(Date::dateWithTimeIntervalSinceReferenceDate(sqlite3_column_double(stmt, column)));
    case NSBinaryDataAttributeType: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      int size = sqlite3_column_bytes(stmt, column);
      return Value(::Data(bytes, bytes + size));
    }
    case NSStringAttributeType:
    case NSUndefinedAttributeType: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      int size = sqlite3_column_bytes(stmt, column);
      return Value(std::string(text ? text : "", static_cast<size_t>(size)));
    }
  }
  return Value();
}

// " WHERE ..." for the predicate (or ""); the key is checked against the entity by the caller.
std::string whereClause(const NSEntityDescription& entity, const NSPredicate* predicate) {
  if (!predicate) return "";
  if (predicate->isConstant()) return predicate->constantValue() ? "" : " WHERE 0";
  (void)entity;
  // IS / IS NOT compare NULL as a value, the way a predicate compares nil.
  return " WHERE " + quoted(SQLiteStore::columnName(predicate->key())) +
         (predicate->comparison() == NSPredicate::Operator::Equal ? " IS ?" : " IS NOT ?");
}

int bindPredicate(sqlite3_stmt* stmt, const NSEntityDescription& entity, const NSPredicate* predicate) {
  if (!predicate || predicate->isConstant()) return SQLITE_OK;
  const auto& attribute = entity.properties()[entity.indexOfAttribute(predicate->key())];
  return bindPredicateValue(stmt, 1, predicate->value(), attribute);
}

}  // namespace

std::string SQLiteStore::tableName(const NSEntityDescription& entity) { return "Z" + upper(entity.name()); }
std::string SQLiteStore::columnName(const std::string& attributeName) { return "Z" + upper(attributeName); }

Error SQLiteStore::sqliteError(int64_t code, const std::string& what) const {
  int rc = db_ ? sqlite3_extended_errcode(db_) : SQLITE_ERROR;
  std::string message = db_ ? sqlite3_errmsg(db_) : "no database";
  Error error = Error::withDescription(kCocoaErrorDomain, code, what + ": " + message);
  error.setUnderlyingError(Error::withDescription(NSSQLiteErrorDomain, rc, message));
  error.mutableUserInfo().set(NSSQLiteErrorDomain, static_cast<int64_t>(rc));
  return error;
}

bool SQLiteStore::execute(const char* sql, Error* error, int64_t code) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  setError(error, sqliteError(code, sql));
  return false;
}

SQLiteStore::~SQLiteStore() { sqlite3_close_v2(db_); }

std::unique_ptr<SQLiteStore> SQLiteStore::open(const std::string& path, const NSManagedObjectModel& model, bool migrate,
                                               Error* error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<SQLiteStore> store(new SQLiteStore(db));
  if (rc != SQLITE_OK) {
    Error openError = store->sqliteError(NSPersistentStoreOpenError, "The store file could not be opened");
    openError.mutableUserInfo().set(kFilePathErrorKey, path);
    setError(error, openError);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_extended_result_codes(db, 1);

  // Which tables and columns are there already (this also tells a non-database file).
  std::set<std::string> tables;
  {
    Statement stmt(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!stmt.ok()) {
      Error openError = store->sqliteError(NSPersistentStoreOpenError, "The file is not a store");
      openError.mutableUserInfo().set(kFilePathErrorKey, path);
      setError(error, openError);
      return nullptr;
    }
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
      tables.insert(upper(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0))));
  }
  bool fresh = true;
  for (const auto& entity : model.entities())
    if (tables.count(tableName(*entity))) fresh = false;

  std::vector<std::string> statements;
  for (const auto& entity : model.entities()) {
    std::string table = tableName(*entity);
    if (!tables.count(table)) {
      if (!fresh && !migrate) {
        setError(error, Error::withDescription(kCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                                               "The model used to open the store is incompatible with the one used to create the store"));
        return nullptr;
      }
      std::string sql = "CREATE TABLE " + quoted(table) + " (Z_PK INTEGER PRIMARY KEY";
      for (const auto& attribute : entity->properties())
        sql += ", " + quoted(columnName(attribute.name())) + " " + columnType(attribute.attributeType());
      statements.push_back(sql + ")");
      continue;
    }
    std::set<std::string> columns;
    Statement info(db, "SELECT name FROM pragma_table_info(?)");
    if (!info.ok()) {
      setError(error, store->sqliteError(NSPersistentStoreOpenError, "The store's tables could not be read"));
      return nullptr;
    }
    sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(info.get()) == SQLITE_ROW)
      columns.insert(upper(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0))));
    for (const auto& attribute : entity->properties()) {
      std::string column = columnName(attribute.name());
      if (columns.count(column)) continue;
      if (!migrate) {
        setError(error, Error::withDescription(kCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                                               "The model used to open the store is incompatible with the one used to create the store"));
        return nullptr;
      }
      // Added attributes are optional without default, so old rows read nil.
      statements.push_back("ALTER TABLE " + quoted(table) + " ADD COLUMN " + quoted(column) + " " +
                           columnType(attribute.attributeType()));
    }
  }
  if (statements.empty()) return store;
  if (!store->execute("BEGIN IMMEDIATE", error, fresh ? NSPersistentStoreOpenError : NSMigrationError)) return nullptr;
  for (const auto& sql : statements) {
    if (!store->execute(sql.c_str(), error, fresh ? NSPersistentStoreOpenError : NSMigrationError)) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return nullptr;
    }
  }
  if (!store->execute("COMMIT", error, fresh ? NSPersistentStoreOpenError : NSMigrationError)) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return nullptr;
  }
  return store;
}

std::optional<std::vector<StoreRow>> SQLiteStore::fetchRows(const NSEntityDescription& entity,
                                                            const NSPredicate* predicate,
                                                            const std::vector<NSSortDescriptor>& sort, size_t limit,
                                                            Error* error) {
  const auto& attributes = entity.properties();
  std::string sql = "SELECT Z_PK";
  for (const auto& attribute : attributes) sql += ", " + quoted(columnName(attribute.name()));
  sql += " FROM " + quoted(tableName(entity)) + whereClause(entity, predicate);
  std::string order;
  for (const auto& descriptor : sort)
    order += (order.empty() ? " ORDER BY " : ", ") + quoted(columnName(descriptor.key())) +
             (descriptor.ascending() ? " ASC" : " DESC");
  sql += order.empty() ? " ORDER BY Z_PK" : order + ", Z_PK";
  if (limit > 0) sql += " LIMIT ?";

  Statement stmt(db_, sql);
  if (!stmt.ok()) {
    setError(error, sqliteError(NSSQLiteError, "The fetch could not be prepared"));
    return std::nullopt;
  }
  bindPredicate(stmt.get(), entity, predicate);
  if (limit > 0) sqlite3_bind_int64(stmt.get(), sqlite3_bind_parameter_count(stmt.get()), static_cast<int64_t>(limit));

  std::vector<StoreRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    StoreRow row;
    row.row = sqlite3_column_int64(stmt.get(), 0);
    row.values.reserve(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i)
      row.values.push_back(columnValue(stmt.get(), static_cast<int>(i) + 1, attributes[i].attributeType()));
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    setError(error, sqliteError(NSSQLiteError, "The fetch failed"));
    return std::nullopt;
  }
  return rows;
}

std::optional<int64_t> SQLiteStore::countRows(const NSEntityDescription& entity, const NSPredicate* predicate,
                                              size_t limit, Error* error) {
  std::string inner = "SELECT 1 FROM " + quoted(tableName(entity)) + whereClause(entity, predicate);
  if (limit > 0) inner += " LIMIT ?";
  Statement stmt(db_, "SELECT COUNT(*) FROM (" + inner + ")");
  if (!stmt.ok()) {
    setError(error, sqliteError(NSSQLiteError, "The count could not be prepared"));
    return std::nullopt;
  }
  bindPredicate(stmt.get(), entity, predicate);
  if (limit > 0) sqlite3_bind_int64(stmt.get(), sqlite3_bind_parameter_count(stmt.get()), static_cast<int64_t>(limit));
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
    setError(error, sqliteError(NSSQLiteError, "The count failed"));
    return std::nullopt;
  }
  return sqlite3_column_int64(stmt.get(), 0);
}

bool SQLiteStore::applyChanges(const std::vector<StoreChange>& changes, std::vector<int64_t>* insertedRows,
                               Error* error) {
  std::vector<int64_t> rows;
  if (!execute("BEGIN IMMEDIATE", error, NSPersistentStoreSaveError)) return false;
  auto fail = [&](const std::string& what) {
    setError(error, sqliteError(NSPersistentStoreSaveError, what));
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  for (const auto& change : changes) {
    const auto& entity = *change.entity;
    const auto& attributes = entity.properties();
    std::string table = quoted(tableName(entity));
    std::string sql;
    if (change.kind == StoreChange::Kind::Insert) {
      std::string names, marks;
      for (int index : change.attributes) {
        names += (names.empty() ? "" : ", ") + quoted(columnName(attributes[index].name()));
        marks += marks.empty() ? "?" : ", ?";
      }
      sql = names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                          : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    } else if (change.kind == StoreChange::Kind::Update) {
      if (change.attributes.empty()) continue;
      std::string sets;
      for (int index : change.attributes)
        sets += (sets.empty() ? "" : ", ") + quoted(columnName(attributes[index].name())) + " = ?";
      sql = "UPDATE " + table + " SET " + sets + " WHERE Z_PK = ?";
    } else {
      sql = "DELETE FROM " + table + " WHERE Z_PK = ?";
    }
    Statement stmt(db_, sql);
    if (!stmt.ok()) return fail("The save could not be prepared");
    int parameter = 1;
    for (size_t i = 0; i < change.attributes.size() && change.kind != StoreChange::Kind::Delete; ++i) {
      if (bindValue(stmt.get(), parameter++, change.values[i], attributes[change.attributes[i]].attributeType()) !=
          SQLITE_OK)
        return fail("A value could not be bound");
    }
    if (change.kind != StoreChange::Kind::Insert) sqlite3_bind_int64(stmt.get(), parameter, change.row);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return fail("The save failed");
    if (change.kind == StoreChange::Kind::Insert) rows.push_back(sqlite3_last_insert_rowid(db_));
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("The save could not be committed");
  if (insertedRows) *insertedRows = std::move(rows);
  return true;
}
