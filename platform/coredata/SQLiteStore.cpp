// The SQLite store: table per entity, nullable columns, bound parameters, columns added on migration.
#include "platform/coredata/SQLiteStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unistd.h>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/SystemLog.h"
#include "platform/sqlite/SQLiteConnection.h"
#include "platform/sqlite/SQLiteFileImage.h"
#include "platform/sqlite/SQLiteJournal.h"
#include "platform/sqlite/SQLiteSchemaStamp.h"
#include "platform/sqlite/SQLiteStatement.h"

namespace {

std::string quotedIdentifier(const std::string& identifier) {
  std::string result;
  result.reserve(identifier.size() + 2);
  result += '"';
  for (char c : identifier) {
    if (c == '"') result += '"';
    result += c;
  }
  result += '"';
  return result;
}

// quotedIdentifier(upper(name, prefix)) appended to out, without the strings between.
void appendQuotedUpper(std::string& out, std::string_view name, const char* prefix) {
  const size_t prefixLength = std::strlen(prefix);
  size_t at = out.size();
  out.resize(at + name.size() + std::count(name.begin(), name.end(), '"') + prefixLength + 2);
  char* p = out.data() + at;
  *p++ = '"';
  p = std::copy_n(prefix, prefixLength, p);
  for (char c : name) {
    if (c == '"') *p++ = '"';
    *p++ = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  *p = '"';
}

// ASCII only, as SQLite compares identifiers: the locale's case rules play no part.
std::string upper(std::string_view name, const char* prefix = "") {
  std::string result = prefix;
  result.reserve(result.size() + name.size());
  for (char c : name) result += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return result;
}

const char* columnType(NSAttributeType type) {
  switch (type) {
    case NSInteger16AttributeType:
    case NSInteger32AttributeType:
    case NSInteger64AttributeType:
    case NSBooleanAttributeType: return "INTEGER";
    case NSDecimalAttributeType: return "NUMERIC";
    case NSDoubleAttributeType:
    case NSFloatAttributeType: return "FLOAT";
    case NSDateAttributeType: return "TIMESTAMP";
    case NSBinaryDataAttributeType: return "BLOB";
    case NSStringAttributeType:
    case NSUndefinedAttributeType: return "VARCHAR";
  }
  return "VARCHAR";
}

int bindValue(SQLiteStatement& stmt, int index, const Value& value, NSAttributeType type) {
  if (value.isNull()) return stmt.bindNull(index);
  switch (type) {
    case NSInteger16AttributeType:
    case NSInteger32AttributeType:
    case NSInteger64AttributeType: return stmt.bindInteger(index, value.integerValue());
    case NSBooleanAttributeType: return stmt.bindInteger(index, value.boolValue() ? 1 : 0);
    case NSDecimalAttributeType:
      if (value.isReal()) return stmt.bindReal(index, value.doubleValue());
      return stmt.bindInteger(index, value.integerValue());
    case NSDoubleAttributeType:
    case NSFloatAttributeType: return stmt.bindReal(index, value.doubleValue());
    case NSDateAttributeType: return stmt.bindReal(index, value.asDate().timeIntervalSinceReferenceDate());
    case NSBinaryDataAttributeType: return stmt.bindBlob(index, value.asData());
    case NSStringAttributeType:
    case NSUndefinedAttributeType:
      return stmt.bindText(index, value.isString() ? value.asString() : value.stringValue());
  }
  return SQLiteStatement::kMisuse;
}

// A predicate value compared with a column: bound with the column's storage conversion where
// the value has the attribute's class, else as it is (so that it simply compares unequal).
int bindPredicateValue(SQLiteStatement& stmt, int index, const Value& value, const NSAttributeDescription& attribute) {
  if (value.isNull() || attribute.acceptsValue(value)) return bindValue(stmt, index, value, attribute.attributeType());
  if (value.isString()) return stmt.bindText(index, value.asString());
  if (value.isReal()) return stmt.bindReal(index, value.doubleValue());
  if (value.isNumber()) return stmt.bindInteger(index, value.integerValue());
  return bindValue(stmt, index, value, NSStringAttributeType);
}

Value columnValue(const SQLiteStatement& stmt, int column, NSAttributeType type) {
  int kind = stmt.columnType(column);
  if (kind == SQLiteStatement::kNull) return Value();
  switch (type) {
    case NSInteger16AttributeType:
    case NSInteger32AttributeType:
    case NSInteger64AttributeType: return Value(stmt.integer(column));
    case NSBooleanAttributeType: return Value(stmt.integer(column) != 0);
    case NSDecimalAttributeType:
      if (kind == SQLiteStatement::kInteger) return Value(stmt.integer(column));
      return Value(stmt.real(column));
    case NSDoubleAttributeType:
    case NSFloatAttributeType: return Value(stmt.real(column));
    case NSDateAttributeType: return Value(Date::dateWithTimeIntervalSinceReferenceDate(stmt.real(column)));
    case NSBinaryDataAttributeType: return Value(stmt.blob(column));
    case NSStringAttributeType:
    case NSUndefinedAttributeType: return Value(stmt.text(column));
  }
  return Value();
}

// " WHERE ..." for the predicate (or ""); the key is checked against the entity by the caller.
std::string whereClause(const NSEntityDescription& entity, const NSPredicate* predicate) {
  if (!predicate) return "";
  if (predicate->isConstant()) return predicate->constantValue() ? "" : " WHERE 0";
  (void)entity;
  // IS / IS NOT compare NULL as a value, the way a predicate compares nil.
  return " WHERE " + quotedIdentifier(SQLiteStore::columnName(predicate->key())) +
         (predicate->comparison() == NSPredicate::Operator::Equal ? " IS ?" : " IS NOT ?");
}

int bindPredicate(SQLiteStatement& stmt, const NSEntityDescription& entity, const NSPredicate* predicate) {
  if (!predicate || predicate->isConstant()) return SQLiteStatement::kOk;
  const auto& attribute = entity.properties()[entity.indexOfAttribute(predicate->key())];
  return bindPredicateValue(stmt, 1, predicate->value(), attribute);
}

}  // namespace

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string SQLiteStore::tableName(const NSEntityDescription& entity) { return upper(entity.name(), "Z"); }
std::string SQLiteStore::columnName(const std::string& attributeName) { return upper(attributeName, "Z"); }
CORV_GCC_FALSE_POSITIVE_END

namespace {
std::atomic<bool> gMakesNewFilesFromImage{true};
}  // namespace

void SQLiteStore::setMakesNewFilesFromImage(bool fromImage) { gMakesNewFilesFromImage = fromImage; }

std::string SQLiteStore::createStatement(const NSEntityDescription& entity) {
  const std::string table = tableName(entity);
  // Made in one string of its final size: the model's table has some 150 columns.
  std::string create;
  size_t length = table.size() + 64;
  for (const auto& attribute : entity.properties()) length += attribute.name().size() + 16;
  create.reserve(length);
  create += "CREATE TABLE ";
  appendQuotedUpper(create, table, "");
  create += " (Z_PK INTEGER PRIMARY KEY";
  for (const auto& attribute : entity.properties()) {
    create += ", ";
    appendQuotedUpper(create, attribute.name(), "Z");
    create += ' ';
    create += columnType(attribute.attributeType());
  }
  create += ')';
  return create;
}

Error SQLiteStore::sqliteError(int64_t code, const std::string& what) const {
  int rc = db_->extendedErrorCode();
  std::string message = db_->errorMessage();
  Error error = Error::withDescription(kCocoaErrorDomain, code, what + ": " + message);
  error.setUnderlyingError(Error::withDescription(NSSQLiteErrorDomain, rc, message));
  error.mutableUserInfo().set(NSSQLiteErrorDomain, static_cast<int64_t>(rc));
  return error;
}

bool SQLiteStore::execute(const char* sql, Error* error, int64_t code) {
  if (db_->exec(sql) == SQLiteStatement::kOk) return true;
  setError(error, sqliteError(code, sql));
  return false;
}

SQLiteStore::SQLiteStore() : db_(std::make_unique<SQLiteConnection>()) {}

SQLiteStore::~SQLiteStore() = default;

std::unique_ptr<SQLiteStore> SQLiteStore::open(const std::string& path, const NSManagedObjectModel& model, bool migrate,
                                               Error* error) {
  std::unique_ptr<SQLiteStore> store(new SQLiteStore());
  SQLiteConnection& db = *store->db_;
  // The model's tables, each with the statement that makes it; the statements together describe
  // the schema that the file's mark (SQLiteSchemaStamp) was made for.
  std::vector<std::pair<std::string, std::string>> modelTables;
  std::string description;
  for (const auto& entity : model.entities()) {
    modelTables.emplace_back(tableName(*entity), createStatement(*entity));
    description += modelTables.back().second + ";\n";
  }
  // A missing store is written from the image of the model's tables instead of made by SQL: no
  // statement of its is parsed until the store is first used (a launch that shows no schema never
  // uses it), and the file is there whole or not at all. A file that another open made meanwhile
  // is left as it is.
  std::optional<SQLiteTablesImage> made;
  auto image = [&]() -> const SQLiteTablesImage& {
    if (!made) made.emplace(modelTables, SQLiteSchemaStamp::markFor(description, int64_t(modelTables.size())));
    return *made;
  };
  // Which tables are there already, with the statements that made them (this also tells a
  // non-database file).
  std::map<std::string, std::string> tables;
  for (int attempt = 0;; ++attempt) {
    struct stat st {};
    const bool fromImage = gMakesNewFilesFromImage && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT &&
                           image().file().writeNewFile(path);
    if (db.open(path, {.threading = SQLiteThreading::MultiThread}) != SQLiteStatement::kOk) {
      Error openError = store->sqliteError(NSPersistentStoreOpenError, "The store file could not be opened");
      openError.mutableUserInfo().set(kFilePathErrorKey, path);
      setError(error, openError);
      return nullptr;
    }
    db.setBusyTimeout(2000);
    db.setExtendedResultCodes(true);
    // Its tables are the model's as they stand: so are those of a file that holds the mark of this
    // model's tables, which no change of its schema since has undone. Neither is read (which would
    // parse every statement of the schema) until the store is first used.
    if (fromImage || SQLiteSchemaStamp::holds(db, description)) return store;
    SQLiteStatement stmt(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table'");
    if (stmt.ok()) {
      while (stmt.step() == SQLiteStatement::kRow) tables.emplace(upper(stmt.text(0)), stmt.text(1));
      break;
    }
    // A new store's first commit (its tables, written without a journal: below) that a kill cut
    // short leaves a file SQLite refuses, which held nothing yet; so does an image whose blocks a
    // loss of power kept from the disk: it is made again, once.
    if (attempt == 0 && image().file().leftHalfWritten(path, db)) {
      stmt = SQLiteStatement();
      db.close();
      SystemLog::logf("The store %s was left half written; it is made again", path.c_str());
      if (::unlink(path.c_str()) == 0) continue;
    }
    Error openError = store->sqliteError(NSPersistentStoreOpenError, "The file is not a store");
    openError.mutableUserInfo().set(kFilePathErrorKey, path);
    setError(error, openError);
    return nullptr;
  }
  bool fresh = true;
  for (const auto& entity : model.entities())
    if (tables.count(tableName(*entity))) fresh = false;

  std::vector<std::string> statements;
  for (size_t index = 0; index < model.entities().size(); ++index) {
    const auto& entity = model.entities()[index];
    const std::string& table = modelTables[index].first;
    std::string& create = modelTables[index].second;
    auto existing = tables.find(table);
    if (existing == tables.end()) {
      if (!fresh && !migrate) {
        setError(error, Error::withDescription(
                            kCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                            "The model used to open the store is incompatible with the one used to create the store"));
        return nullptr;
      }
      statements.push_back(std::move(create));
      continue;
    }
    // A table this model made as it stands holds every column: SQLite keeps the statement that
    // made a table as it was given, and rewrites it when a column is added. Any other table (made
    // by another model, migrated, or written by someone else) has its columns read one by one.
    if (existing->second == create) continue;
    std::set<std::string> columns;
    SQLiteStatement info(db, "SELECT name FROM pragma_table_info(?)");
    if (!info.ok()) {
      setError(error, store->sqliteError(NSPersistentStoreOpenError, "The store's tables could not be read"));
      return nullptr;
    }
    info.bindText(1, table);
    while (info.step() == SQLiteStatement::kRow) columns.insert(upper(info.text(0)));
    for (const auto& attribute : entity->properties()) {
      std::string column = columnName(attribute.name());
      if (columns.count(column)) continue;
      if (!migrate) {
        setError(error, Error::withDescription(
                            kCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                            "The model used to open the store is incompatible with the one used to create the store"));
        return nullptr;
      }
      // Added attributes are optional without default, so old rows read nil.
      statements.push_back("ALTER TABLE " + quotedIdentifier(table) + " ADD COLUMN " + quotedIdentifier(column) + " " +
                           columnType(attribute.attributeType()));
    }
  }
  const int64_t code = fresh ? NSPersistentStoreOpenError : NSMigrationError;
  if (statements.empty()) {
    // Checked as they stand: the mark spares the next open the check (its own write; without it the
    // next open only checks again).
    SQLiteSchemaStamp::mark(db, description);
    return store;
  }
  // A file that holds no page yet (the open made it) has nothing to roll back to: its tables are
  // written without a journal, and the commit syncs the file once instead of a journal, its folder
  // and the file again. The store holds no object yet, so its folder needs no sync of its own.
  const std::string journal = SQLiteJournal::offForNewFile(db.handle());
  auto failed = [&] {
    if (db.inTransaction()) db.rollback();
    SQLiteJournal::restore(db.handle(), journal);
    return nullptr;
  };
  if (!store->execute("BEGIN IMMEDIATE", error, code)) return failed();
  for (const auto& sql : statements)
    if (!store->execute(sql.c_str(), error, code)) return failed();
  SQLiteSchemaStamp::mark(db, description);
  if (!store->execute("COMMIT", error, code)) return failed();
  // Every later save goes through the journal again.
  if (!SQLiteJournal::restore(db.handle(), journal)) {
    setError(error, store->sqliteError(code, "The store's journal could not be restored"));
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
  for (const auto& attribute : attributes) sql += ", " + quotedIdentifier(columnName(attribute.name()));
  sql += " FROM " + quotedIdentifier(tableName(entity)) + whereClause(entity, predicate);
  std::string order;
  for (const auto& descriptor : sort)
    order += (order.empty() ? " ORDER BY " : ", ") + quotedIdentifier(columnName(descriptor.key())) +
             (descriptor.ascending() ? " ASC" : " DESC");
  sql += order.empty() ? " ORDER BY Z_PK" : order + ", Z_PK";
  if (limit > 0) sql += " LIMIT ?";

  SQLiteStatement stmt(*db_, sql);
  if (!stmt.ok()) {
    setError(error, sqliteError(NSSQLiteError, "The fetch could not be prepared"));
    return std::nullopt;
  }
  bindPredicate(stmt, entity, predicate);
  if (limit > 0) stmt.bindInteger(stmt.parameterCount(), static_cast<int64_t>(limit));

  std::vector<StoreRow> rows;
  int rc;
  while ((rc = stmt.step()) == SQLiteStatement::kRow) {
    StoreRow row;
    row.row = stmt.integer(0);
    row.values.reserve(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i)
      row.values.push_back(columnValue(stmt, static_cast<int>(i) + 1, attributes[i].attributeType()));
    rows.push_back(std::move(row));
  }
  if (rc != SQLiteStatement::kDone) {
    setError(error, sqliteError(NSSQLiteError, "The fetch failed"));
    return std::nullopt;
  }
  return rows;
}

std::optional<int64_t> SQLiteStore::countRows(const NSEntityDescription& entity, const NSPredicate* predicate,
                                              size_t limit, Error* error) {
  std::string inner = "SELECT 1 FROM " + quotedIdentifier(tableName(entity)) + whereClause(entity, predicate);
  if (limit > 0) inner += " LIMIT ?";
  SQLiteStatement stmt(*db_, "SELECT COUNT(*) FROM (" + inner + ")");
  if (!stmt.ok()) {
    setError(error, sqliteError(NSSQLiteError, "The count could not be prepared"));
    return std::nullopt;
  }
  bindPredicate(stmt, entity, predicate);
  if (limit > 0) stmt.bindInteger(stmt.parameterCount(), static_cast<int64_t>(limit));
  if (stmt.step() != SQLiteStatement::kRow) {
    setError(error, sqliteError(NSSQLiteError, "The count failed"));
    return std::nullopt;
  }
  return stmt.integer(0);
}

bool SQLiteStore::applyChanges(const std::vector<StoreChange>& changes, std::vector<int64_t>* insertedRows,
                               Error* error) {
  std::vector<int64_t> rows;
  if (!execute("BEGIN IMMEDIATE", error, NSPersistentStoreSaveError)) return false;
  auto fail = [&](const std::string& what) {
    setError(error, sqliteError(NSPersistentStoreSaveError, what));
    db_->rollback();
    return false;
  };
  for (const auto& change : changes) {
    const auto& entity = *change.entity;
    const auto& attributes = entity.properties();
    std::string table = quotedIdentifier(tableName(entity));
    std::string sql;
    if (change.kind == StoreChange::Kind::Insert) {
      std::string names, marks;
      for (int index : change.attributes) {
        names += (names.empty() ? "" : ", ") + quotedIdentifier(columnName(attributes[index].name()));
        marks += marks.empty() ? "?" : ", ?";
      }
      sql = names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                          : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    } else if (change.kind == StoreChange::Kind::Update) {
      if (change.attributes.empty()) continue;
      std::string sets;
      for (int index : change.attributes)
        sets += (sets.empty() ? "" : ", ") + quotedIdentifier(columnName(attributes[index].name())) + " = ?";
      sql = "UPDATE " + table + " SET " + sets + " WHERE Z_PK = ?";
    } else {
      sql = "DELETE FROM " + table + " WHERE Z_PK = ?";
    }
    SQLiteStatement stmt(*db_, sql);
    if (!stmt.ok()) return fail("The save could not be prepared");
    int parameter = 1;
    for (size_t i = 0; i < change.attributes.size() && change.kind != StoreChange::Kind::Delete; ++i) {
      if (bindValue(stmt, parameter++, change.values[i], attributes[change.attributes[i]].attributeType()) !=
          SQLiteStatement::kOk)
        return fail("A value could not be bound");
    }
    if (change.kind != StoreChange::Kind::Insert) stmt.bindInteger(parameter, change.row);
    if (!stmt.run()) return fail("The save failed");
    if (change.kind == StoreChange::Kind::Insert) rows.push_back(db_->lastInsertRowID());
  }
  if (db_->commit() != SQLiteStatement::kOk) return fail("The save could not be committed");
  if (insertedRows) *insertedRows = std::move(rows);
  return true;
}
