// The SQLite table layer of the measurement SDK.
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sqlite3.h>

#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"

namespace {

constexpr int64_t kInvalid = kZIDErrorCodeInvalidArgument;
constexpr int64_t kFailed = kZIDErrorCodeOperationFailed;
constexpr int64_t kDatabase = kZIDErrorCodeDatabaseFailure;

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string uppercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool containsCaseInsensitive(const std::string& text, const std::string& word) {
  return lowercased(text).find(lowercased(word)) != std::string::npos;
}

bool startsWithCaseInsensitive(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && lowercased(text.substr(0, prefix.size())) == lowercased(prefix);
}

std::string firstWord(const std::string& declaration) {
  size_t space = declaration.find(' ');
  return space == std::string::npos ? declaration : declaration.substr(0, space);
}

bool isBindableValue(const Value& value) {
  return value.isString() || value.isNumber() || value.isData() || value.isNull();
}

// Refuses a name that is not a plain identifier, so that nothing but our own names reaches SQL text.
bool checkIdentifier(const std::string& name, Error* error, const std::string& what) {
  if (ZIDSqliteIsPlainIdentifier(name)) return true;
  ZIDSetError(error, kInvalid, "Received invalid " + what + " name");
  return false;
}

const uint8_t kEmptyBlob[1] = {0};

}  // namespace

bool ZIDSqliteIsPlainIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string ZIDSqliteLikePrefixPattern(const std::string& prefix) {
  std::string pattern;
  pattern.reserve(prefix.size() + 2);
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '!') pattern.push_back('!');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string ZIDSqliteCaseSensitivePrefixCondition(const std::string& column, int parameterPosition) {
  std::string parameter = "?" + std::to_string(parameterPosition);
  return "substr(" + column + ", 1, length(" + parameter + ")) = " + parameter;
}
CORV_GCC_FALSE_POSITIVE_END

// ---- Life cycle ----

ZIDSqliteStore::ZIDSqliteStore(const std::string& databasePath) : databasePath_(databasePath) {}

std::shared_ptr<ZIDSqliteStore> ZIDSqliteStore::create(const std::string& databasePath, Error* error) {
  if (databasePath.empty()) {
    ZIDSetError(error, kInvalid, "Received empty database path on init");
    return nullptr;
  }
  auto store = std::make_shared<ZIDSqliteStore>(databasePath);
  if (store->openAndValidateDatabase(error)) return store;
  // A damaged file is replaced by a new empty database, once.
  if (!store->closeAndDeleteDatabase()) return nullptr;
  if (store->openAndValidateDatabase(error)) return store;
  return nullptr;
}

ZIDSqliteStore::~ZIDSqliteStore() { closeDatabase(); }

bool ZIDSqliteStore::closeAndDeleteDatabase() {
  closeDatabase();
  FileManager fileManager;
  // The journal files go with the database: a leftover journal would be played back onto the new file.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::string companion = databasePath_ + suffix;
    if (fileManager.fileExistsAtPath(companion)) fileManager.removeItemAtPath(companion);
  }
  if (!fileManager.fileExistsAtPath(databasePath_)) return true;
  Error removeError;
  if (!fileManager.removeItemAtPath(databasePath_, &removeError)) {
    ZIDMonitorLog(1, 34019, "Failed to delete database. Error", {removeError.description()});
    return false;
  }
  return true;
}

bool ZIDSqliteStore::openAndValidateDatabase(Error* error) {
  FileManager fileManager;
  if (fileManager.fileExistsAtPath(databasePath_)) {
    if (!fileManager.attributesOfItemAtPath(databasePath_, error)) return false;
  } else {
    if (!fileManager.createDirectoryAtPath(PathUtil::deletingLastPathComponent(databasePath_), true, {}, error))
      return false;
  }
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int result = sqlite3_open_v2(databasePath_.c_str(), &handle, flags, nullptr);
  sqliteHandle_ = handle;
  if (result != SQLITE_OK) {
    if (handle) setDatabaseError(error, "initialize sqlite handle");
    else
      ZIDSetError(error, kDatabase,
                  "Database operation \"initialize sqlite handle\" failed with sqlite code " + std::to_string(result));
    closeDatabase();
    return false;
  }
  Error backupError;
  if (!ZIDExcludePathFromBackup(databasePath_, &backupError)) {
    ZIDMonitorLog(4, 34017, "Failed to exclude database file from backup", {backupError.description()});
  }
  if (!validateDatabaseWithError(error)) {
    closeDatabase();
    return false;
  }
  installRowCountHooks();
  return true;
}

bool ZIDSqliteStore::validateDatabaseWithError(Error* error) {
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Validate database failed. Database not open.");
    return false;
  }
  const std::string query = "PRAGMA integrity_check";
  sqlite3_stmt* statement = prepareSQL(query, nullptr);
  bool ok = false;
  if (statement && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_count(statement) == 1) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    ok = text && std::string(reinterpret_cast<const char*>(text)) == "ok";
  }
  if (!ok) setDatabaseError(error, "validate database");
  if (statement) sqlite3_finalize(statement);
  return ok;
}

void ZIDSqliteStore::closeDatabase() {
  if (!sqliteHandle_) return;
  finalizeAndClearStatements();
  int result = sqlite3_close(sqliteHandle_);
  if (result != SQLITE_OK) {
    ZIDMonitorLog(1, 34018, "Failed to close database. Got error code", {std::to_string(result)});
    // Statements handed out and never returned keep the connection; let it go once they are finalized.
    sqlite3_close_v2(sqliteHandle_);
  }
  sqliteHandle_ = nullptr;
  inTransaction_ = false;
  rowCount_.known = false;
}

void ZIDSqliteStore::finalizeAndClearStatements() {
  for (auto& [query, statement] : statementCache_) sqlite3_finalize(statement);
  statementCache_.clear();
}

// ---- Tracked row count ----

void ZIDSqliteStore::trackRowCountOfTable(const std::string& tableName) {
  rowCount_ = RowCount{.table = tableName};
  installRowCountHooks();
}

void ZIDSqliteStore::installRowCountHooks() {
  rowCount_.known = false;
  if (!isOpen() || rowCount_.table.empty()) return;
  sqlite3_update_hook(sqliteHandle_, &ZIDSqliteStore::rowChanged, this);
  sqlite3_rollback_hook(sqliteHandle_, &ZIDSqliteStore::rolledBack, this);
  sqlite3_set_authorizer(sqliteHandle_, &ZIDSqliteStore::authorize, this);
}

void ZIDSqliteStore::rowChanged(void* context, int operation, const char* database, const char* table,
                                long long rowID) {
  auto* store = static_cast<ZIDSqliteStore*>(context);
  RowCount& tracked = store->rowCount_;
  if (!tracked.known || std::strcmp(database, "main") != 0 || tracked.table != table) return;
  if (operation == SQLITE_DELETE && tracked.count > 0) {
    --tracked.count;
  } else if (operation == SQLITE_INSERT && rowID > tracked.maxRowID) {
    // A new rowid above every stored one cannot have replaced a row.
    ++tracked.count;
    tracked.maxRowID = rowID;
  } else {
    // An insert at a rowid that may be taken (a replaced row is not reported), an update, or a
    // count that would go negative: count anew.
    tracked.known = false;
  }
}

void ZIDSqliteStore::rolledBack(void* context) { static_cast<ZIDSqliteStore*>(context)->rowCount_.known = false; }

int ZIDSqliteStore::authorize(void* context, int action, const char* first, const char* second, const char* database,
                              const char*) {
  auto* store = static_cast<ZIDSqliteStore*>(context);
  RowCount& tracked = store->rowCount_;
  auto isTracked = [&](const char* table, const char* inDatabase) {
    return table && tracked.table == table && (!inDatabase || std::strcmp(inDatabase, "main") == 0);
  };
  switch (action) {
    case SQLITE_DELETE:
      // Ignoring the authorization only turns off SQLite's whole-table shortcut, which deletes
      // without reporting the rows: the delete itself runs.
      return isTracked(first, database) ? SQLITE_IGNORE : SQLITE_OK;
    case SQLITE_DROP_TABLE:
      if (isTracked(first, database)) tracked.known = false;
      return SQLITE_OK;
    case SQLITE_ALTER_TABLE:
      if (isTracked(second, first)) tracked.known = false;
      return SQLITE_OK;
    default: return SQLITE_OK;
  }
}

std::optional<int64_t> ZIDSqliteStore::dataVersion() {
  auto number = numberForQuery("PRAGMA data_version", {}, nullptr);
  if (!number) return std::nullopt;
  return number->integerValue();
}

std::optional<int64_t> ZIDSqliteStore::trackedRowCount() {
  if (!rowCount_.known) return std::nullopt;
  // Another connection's commit changes the data version of this one and is not seen by the hooks.
  if (dataVersion() != rowCount_.dataVersion) {
    rowCount_.known = false;
    return std::nullopt;
  }
  return rowCount_.count;
}

void ZIDSqliteStore::setTrackedRowCount(int64_t count, int64_t maxRowID) {
  if (rowCount_.table.empty() || !isOpen()) return;
  auto version = dataVersion();
  rowCount_.known = version.has_value() && count >= 0;
  rowCount_.count = count;
  rowCount_.maxRowID = maxRowID;
  rowCount_.dataVersion = version.value_or(0);
}

// ---- Errors ----

std::optional<std::string> ZIDSqliteStore::lastErrorMessage() const {
  if (!isOpen()) {
    ZIDMonitorLog(1, 34022, "Failed to get last error message. Database not open");
    return std::nullopt;
  }
  return std::string(sqlite3_errmsg(sqliteHandle_));
}

std::optional<std::string> ZIDSqliteStore::errorDescriptionForDatabaseOperation(const std::string& operation) const {
  if (!isOpen()) return std::nullopt;
  return "Database operation \"" + operation + "\" failed with sqlite code " +
         std::to_string(sqlite3_errcode(sqliteHandle_)) + " and error message \"" + sqlite3_errmsg(sqliteHandle_) +
         "\"";
}

std::string ZIDSqliteStore::monitorContextForDatabaseOperation(const std::string& operation) const {
  std::string name = operation.empty() ? "Unknown operation" : operation;
  int code = isOpen() ? sqlite3_errcode(sqliteHandle_) : 0;
  bool writable = FileManager::defaultManager()->isWritableFileAtPath(databasePath_);
  return name + "," + std::to_string(code) + "," + (writable ? "A" : "NA");
}

void ZIDSqliteStore::setDatabaseError(Error* error, const std::string& operation) const {
  if (!error) return;
  ZIDSetErrorWithMonitorContext(error, kDatabase, errorDescriptionForDatabaseOperation(operation).value_or(""),
                                monitorContextForDatabaseOperation(operation));
}

// ---- Statements ----

sqlite3_stmt* ZIDSqliteStore::prepareSQL(const std::string& sql, Error* error) {
  if (sql.empty()) {
    ZIDSetError(error, kInvalid, "Received empty SQL string to prepare");
    return nullptr;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Prepare SQL failed. Database not open.");
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int result = SQLITE_ERROR;
#if SQLITE_VERSION_NUMBER >= 3020000
  result = sqlite3_prepare_v3(sqliteHandle_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &statement, &tail);
#endif
  if (result != SQLITE_OK) {
    if (statement) sqlite3_finalize(statement);
    statement = nullptr;
    result = sqlite3_prepare_v2(sqliteHandle_, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail);
    if (result != SQLITE_OK) {
      setDatabaseError(error, "prepare statement");
      sqlite3_finalize(statement);
      return nullptr;
    }
  }
  if (!statement) {
    // Only blanks or comments: nothing to run.
    ZIDSetError(error, kInvalid, "Received empty SQL string to prepare");
    return nullptr;
  }
  if (tail) {
    const char* end = sql.c_str() + sql.size();
    while (tail < end && std::isspace(static_cast<unsigned char>(*tail))) ++tail;
    if (tail < end) {
      sqlite3_finalize(statement);
      ZIDSetError(error, kInvalid, "Query contained more than one SQL statement.");
      return nullptr;
    }
  }
  return statement;
}

sqlite3_stmt* ZIDSqliteStore::statementForQuery(const std::string& query, Error* error) {
  return statementForQueryParameterValues(query, {}, error);
}

sqlite3_stmt* ZIDSqliteStore::statementForQueryParameterValues(const std::string& query,
                                                               const std::vector<Value>& parameterValues,
                                                               Error* error) {
  sqlite3_stmt* statement = nullptr;
  auto cached = statementCache_.find(query);
  if (cached != statementCache_.end()) {
    statement = cached->second;
  } else {
    if (!isOpen()) {
      ZIDSetError(error, kFailed, "Statement for query failed. Database not open.");
      return nullptr;
    }
    if (query.find('?') != std::string::npos) {
      if (parameterValues.empty()) {
        ZIDSetError(error, kInvalid, "Received empty parameters");
        return nullptr;
      }
      statement = prepareSQL(query, error);
      if (!statement) return nullptr;
      statementCache_[query] = statement;
    } else {
      statement = prepareSQL(query, error);
      if (!statement) return nullptr;
      // Texts with literal conditions vary; keeping them would let the cache grow without end.
      if (!containsCaseInsensitive(query, "WHERE")) statementCache_[query] = statement;
    }
  }
  if (!parameterValues.empty() && !bindValues(parameterValues, statement, error)) {
    cleanUpStatement(statement, query);
    return nullptr;
  }
  return statement;
}

void ZIDSqliteStore::cleanUpStatement(sqlite3_stmt* statement, const std::string& query) {
  if (!statement) return;
  auto cached = statementCache_.find(query);
  if (cached != statementCache_.end()) {
    if (cached->second == statement) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      return;
    }
    ZIDMonitorLog(5, 34016, "Statement is not the same one in the cache");
  }
  // Not the cached one: it belongs to this call alone.
  sqlite3_finalize(statement);
}

bool ZIDSqliteStore::bindValues(const std::vector<Value>& values, sqlite3_stmt* statement, Error* error) {
  if (!statement) {
    ZIDSetError(error, kInvalid, "Failed to bind to NULL statement");
    return false;
  }
  sqlite3_clear_bindings(statement);
  bool ok = true;
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& value = values[i];
    int position = static_cast<int>(i + 1);
    int result = SQLITE_MISMATCH;
    if (value.isData()) {
      const Data& bytes = value.asData();
      // A zero-length blob needs a non-null pointer, else SQLite binds NULL.
      const void* pointer = bytes.empty() ? static_cast<const void*>(kEmptyBlob) : bytes.data();
      result = sqlite3_bind_blob64(statement, position, pointer, bytes.size(), SQLITE_TRANSIENT);
    } else if (value.isReal()) {
      result = sqlite3_bind_double(statement, position, value.doubleValue());
    } else if (value.isNumber()) {
      int64_t integer = value.isUnsigned() ? static_cast<int64_t>(value.unsignedValue()) : value.integerValue();
      result = sqlite3_bind_int64(statement, position, integer);
    } else if (value.isString()) {
      const std::string& text = value.asString();
      result = sqlite3_bind_text64(statement, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (value.isNull()) {
      result = sqlite3_bind_null(statement, position);
    }
    if (result != SQLITE_OK) {
      if (value.isDate() || value.isArray() || value.isDictionary() || value.isObject()) {
        ZIDSetErrorWithMonitorContext(
            error, kDatabase,
            "Database operation \"bind values\" failed: value of unexpected type at position " +
                std::to_string(position),
            monitorContextForDatabaseOperation("bind values"));
      } else {
        setDatabaseError(error, "bind values");
      }
      ok = false;
    }
  }
  return ok;
}

std::optional<Value> ZIDSqliteStore::valueAtColumn(int column, sqlite3_stmt* statement) {
  if (!statement) return std::nullopt;
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(statement, column);
      if (!text) return std::nullopt;
      return Value(std::string(reinterpret_cast<const char*>(text),
                               static_cast<size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
      const void* bytes = sqlite3_column_blob(statement, column);
      int size = sqlite3_column_bytes(statement, column);
      if (size == 0) return Value(Data());
      if (!bytes) return std::nullopt;
      const uint8_t* begin = static_cast<const uint8_t*>(bytes);
      return Value(Data(begin, begin + size));
    }
    case SQLITE_NULL: return Value();
    default: return std::nullopt;
  }
}

bool ZIDSqliteStore::executeSQL(const std::string& sql, Error* error) {
  if (sql.empty()) {
    ZIDSetError(error, kInvalid, "Received empty SQL string to execute");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Execute SQL failed. Database not open.");
    return false;
  }
  sqlite3_stmt* statement = prepareSQL(sql, error);
  if (!statement) return false;
  return executeSQLStatement(statement, error);
}

bool ZIDSqliteStore::executeSQLStatement(sqlite3_stmt* statement, Error* error) {
  if (!statement) {
    ZIDSetError(error, kInvalid, "Execute SQL statement failed. Statement is NULL.");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Execute SQL statement failed. Database not open.");
    sqlite3_finalize(statement);
    return false;
  }
  int result = sqlite3_step(statement);
  bool ok = result == SQLITE_DONE;
  if (!ok) setDatabaseError(error, "execute statement");
  sqlite3_finalize(statement);
  return ok;
}

// ---- Schema ----

bool ZIDSqliteStore::ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(const std::string& name,
                                                                            const ZIDColumnInfo& elementary,
                                                                            const ZIDColumnInfo& addOn, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for ensure table");
    return false;
  }
  if (elementary.empty()) {
    ZIDSetError(error, kInvalid, "Received empty elementary column info for ensure table");
    return false;
  }
  if (!checkIdentifier(name, error, "table")) return false;
  std::string createSQL = "CREATE TABLE IF NOT EXISTS " + name + " ( ";
  std::vector<std::string> required;
  for (const auto& [column, declaration] : elementary) {
    if (column != kZIDPrimaryKeyColumnName) {
      if (!checkIdentifier(column, error, "column")) return false;
      required.push_back(column);
    }
    createSQL += column + " " + declaration + ", ";
  }
  createSQL.replace(createSQL.size() - 2, 2, ");");
  ZIDAddOnColumns addOnColumns;
  for (const auto& [column, declaration] : addOn) {
    if (column.empty()) continue;
    if (!checkIdentifier(column, error, "column")) return false;
    addOnColumns.emplace_back(column, "ALTER TABLE " + name + " ADD COLUMN " + column + " " + declaration);
  }
  return ensureTableWithNameCreateSQLRequiredColumnNamesAddOnColumns(name, createSQL, required, addOnColumns, error);
}

bool ZIDSqliteStore::ensureTableWithNameCreateSQLRequiredColumnNamesAddOnColumns(
    const std::string& name, const std::string& createSQL, const std::vector<std::string>& requiredColumnNames,
    const ZIDAddOnColumns& addOnColumns, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for ensure table");
    return false;
  }
  if (requiredColumnNames.empty()) {
    ZIDSetError(error, kInvalid, "Received no table columns for ensure table");
    return false;
  }
  if (createSQL.empty()) {
    ZIDSetError(error, kInvalid, "Received empty create statement for ensure table");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Ensure table failed. Database not open.");
    return false;
  }
  auto exists = tableExists(name, error);
  if (!exists) return false;
  if (!*exists && !executeSQL(createSQL, error)) return false;
  return validateTableWithName(name, requiredColumnNames, addOnColumns, error).value_or(false);
}

std::optional<bool> ZIDSqliteStore::validateTableWithName(const std::string& name,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const ZIDAddOnColumns& addOnColumns, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for validate table");
    return std::nullopt;
  }
  if (requiredColumnNames.empty()) {
    ZIDSetError(error, kInvalid, "Received no table columns for validate table");
    return std::nullopt;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Validate table failed. Database not open.");
    return std::nullopt;
  }
  auto columns = columnsForTableWithName(name, error);
  if (!columns) return std::nullopt;
  std::set<std::string> present(columns->begin(), columns->end());
  if (present.empty()) {
    ZIDSetError(error, kFailed, "Validate table failed. Table has no columns.");
    return std::nullopt;
  }
  for (const auto& column : requiredColumnNames) {
    if (!present.count(column)) {
      ZIDSetError(error, kFailed, "Table is missing required columns");
      return false;
    }
  }
  for (const auto& column : requiredColumnNames) present.erase(column);
  for (const auto& [column, statement] : addOnColumns) {
    if (present.erase(column)) continue;
    if (!executeSQL(statement, error)) return false;
  }
  if (present.empty()) return true;
  const std::string query = "PRAGMA table_info(" + name + ")";
  sqlite3_stmt* statement = statementForQuery(query, error);
  if (!statement) return false;
  bool unknownRequired = false;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* column = sqlite3_column_text(statement, 1);
    if (column && present.count(reinterpret_cast<const char*>(column)) && sqlite3_column_int(statement, 3) != 0) {
      unknownRequired = true;
      break;
    }
  }
  cleanUpStatement(statement, query);
  if (unknownRequired) {
    ZIDSetError(error, kFailed, "Table contains unknown non-optional columns");
    return false;
  }
  return true;
}

bool ZIDSqliteStore::ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
    const std::string& name, const ZIDColumnInfo& elementary, const ZIDColumnInfo& addOn,
    const ZIDModifyColumnInfo& modify, Error* error) {
  if (!ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, error)) return false;
  if (modify.empty()) return true;
  std::map<std::string, std::string> changes(modify.begin(), modify.end());
  auto rewrite = [&](const ZIDColumnInfo& info) {
    ZIDColumnInfo rewritten;
    for (const auto& [column, declaration] : info) {
      auto change = changes.find(column);
      // The table constraint is kept, so that a migrated table keeps its key.
      rewritten.emplace_back(column, change != changes.end() ? change->second : declaration);
    }
    return rewritten;
  };
  return ensureSchemaOfTableWithName(name, rewrite(elementary), rewrite(addOn), error);
}

bool ZIDSqliteStore::ensureSchemaOfTableWithName(const std::string& name, const ZIDColumnInfo& elementary,
                                                 const ZIDColumnInfo& addOn, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for ensure table schema");
    return false;
  }
  if (elementary.empty()) {
    ZIDSetError(error, kInvalid, "Received empty column info for ensure table schema");
    return false;
  }
  auto info = columnInfoForTableWithName(name, error);
  if (!info) return false;
  if (info->empty()) {
    ZIDSetError(error, kFailed, "Table does not exist for ensure table schema");
    return false;
  }
  std::map<std::string, std::string> present(info->begin(), info->end());
  // SQLite reports a column's declared type without its constraints, so each side is compared by
  // its first word ("INTEGER NOT NULL" -> "INTEGER").
  std::map<std::string, std::string> expected;
  for (const auto& [column, declaration] : elementary) {
    if (column == kZIDPrimaryKeyColumnName) continue;
    std::string type = firstWord(declaration);
    if (!column.empty() && !type.empty()) expected[column] = type;
  }
  for (const auto& [column, declaration] : addOn) {
    std::string type = firstWord(declaration);
    if (!column.empty() && !type.empty()) expected[column] = type;
  }
  if (present == expected) return true;

  const std::string oldName = name + "_old";
  Error stepError;
  Error transactionError;
  bool ok = performTransactionWithError(&transactionError, [&] {
    return renameTable(name, oldName, &stepError) &&
           ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, &stepError) &&
           copyCommonColumns(oldName, name, &stepError) && dropTableWithName(oldName, &stepError);
  });
  if (!ok && error) {
    if (transactionError.domain().empty()) {
      *error = stepError;
    } else {
      *error = transactionError;
      // The step that failed says why the transaction did.
      if (!stepError.domain().empty()) error->setUnderlyingError(stepError);
    }
  }
  return ok;
}

// Copies the rows by column name, so that a table whose add-on columns were once added in another
// order (or that carries a tolerated extra column) keeps every value in its own column.
bool ZIDSqliteStore::copyCommonColumns(const std::string& source, const std::string& destination, Error* error) {
  auto sourceColumns = columnsForTableWithName(source, error);
  auto destinationColumns = columnsForTableWithName(destination, error);
  if (!sourceColumns || !destinationColumns) return false;
  std::set<std::string> inSource(sourceColumns->begin(), sourceColumns->end());
  std::string list;
  for (const auto& column : *destinationColumns) {
    if (!inSource.count(column)) continue;
    if (!list.empty()) list += ", ";
    list += column;
  }
  if (list.empty()) return true;
  return executeSQL("INSERT INTO " + destination + " (" + list + ") SELECT " + list + " FROM " + source, error);
}

bool ZIDSqliteStore::dropTableWithName(const std::string& name, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for drop table");
    return false;
  }
  if (!checkIdentifier(name, error, "table")) return false;
  return executeSQL("DROP TABLE " + name, error);
}

namespace {

// Two distinct, non-empty, well-formed table names for a two-table operation; the first refusal
// names the operation and which name was wrong.
bool checkTablePair(const std::string& first, const char* firstLabel, const std::string& second,
                    const char* secondLabel, const char* operation, Error* error) {
  if (first.empty()) {
    ZIDSetError(error, kInvalid, std::string("Received empty ") + firstLabel + " name for " + operation);
    return false;
  }
  if (second.empty()) {
    ZIDSetError(error, kInvalid, std::string("Received empty ") + secondLabel + " name for " + operation);
    return false;
  }
  if (first == second) {
    ZIDSetError(error, kInvalid, std::string("Received duplicate name for ") + operation);
    return false;
  }
  return checkIdentifier(first, error, "table") && checkIdentifier(second, error, "table");
}

}  // namespace

bool ZIDSqliteStore::renameTable(const std::string& oldName, const std::string& newName, Error* error) {
  if (!checkTablePair(oldName, "old", newName, "new", "rename table", error)) return false;
  return executeSQL("ALTER TABLE " + oldName + " RENAME TO " + newName, error);
}

bool ZIDSqliteStore::copyContentsFromTable(const std::string& source, const std::string& destination, Error* error) {
  if (!checkTablePair(source, "source", destination, "destination", "copy table", error)) return false;
  return executeSQL("INSERT INTO " + destination + " SELECT * FROM " + source, error);
}

bool ZIDSqliteStore::createEmptyTable(const std::string& newTable, const std::string& source, Error* error) {
  if (!checkTablePair(source, "source", newTable, "destination", "create empty copy", error)) return false;
  return executeSQL("CREATE TABLE IF NOT EXISTS " + newTable + " AS SELECT * FROM " + source + " WHERE false", error);
}

std::optional<bool> ZIDSqliteStore::tableExists(const std::string& name, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for table exists");
    return std::nullopt;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Table exists failed. Database not open.");
    return std::nullopt;
  }
  const std::string query = "SELECT name FROM sqlite_master WHERE type='table' AND name=?";
  sqlite3_stmt* statement = prepareSQL(query, error);
  if (!statement) return std::nullopt;
  if (!bindValues({Value(name)}, statement, error)) {
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  bool exists = sqlite3_step(statement) == SQLITE_ROW;
  cleanUpStatement(statement, query);
  return exists;
}

std::optional<std::vector<std::string>> ZIDSqliteStore::columnsForTableWithName(const std::string& name, Error* error) {
  auto info = columnInfoForTableWithName(name, error);
  if (!info) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [column, type] : *info) names.push_back(column);
  return names;
}

std::optional<std::vector<std::pair<std::string, std::string>>>
ZIDSqliteStore::columnInfoForTableWithName(const std::string& name, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for column info");
    return std::nullopt;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Get table column info failed. Database not open.");
    return std::nullopt;
  }
  if (!checkIdentifier(name, error, "table")) return std::nullopt;
  const std::string query = "PRAGMA table_info(" + name + ")";
  sqlite3_stmt* statement = statementForQuery(query, error);
  if (!statement) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> info;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* column = sqlite3_column_text(statement, 1);
    const unsigned char* type = sqlite3_column_text(statement, 2);
    if (!column || !*column) continue;
    // Columns without a declared type still count as columns; only their type is unknown.
    info.emplace_back(reinterpret_cast<const char*>(column), type ? reinterpret_cast<const char*>(type) : "");
  }
  cleanUpStatement(statement, query);
  return info;
}

// ---- Counting and reading ----

std::optional<int64_t> ZIDSqliteStore::rowCountForTableWithName(const std::string& name, Error* error) {
  return rowCountForTableWithNameColumnNameColumnValue(name, "", std::nullopt, error);
}

std::optional<int64_t>
ZIDSqliteStore::rowCountForTableWithNameColumnNameColumnValue(const std::string& name, const std::string& columnName,
                                                              const std::optional<Value>& columnValue, Error* error) {
  if (name.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for row count");
    return std::nullopt;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Row count failed. Database not open.");
    return std::nullopt;
  }
  if (!checkIdentifier(name, error, "table")) return std::nullopt;
  std::string query = "SELECT count(1) FROM " + name;
  std::vector<Value> parameters;
  if (!columnName.empty() && columnValue) {
    if (!checkIdentifier(columnName, error, "column")) return std::nullopt;
    query += " WHERE " + columnName + "=?";
    parameters.push_back(*columnValue);
  }
  auto number = numberForQuery(query, parameters, error);
  if (!number) return std::nullopt;
  return number->integerValue();
}

std::optional<Value> ZIDSqliteStore::numberForQuery(const std::string& query, const std::vector<Value>& parameterValues,
                                                    Error* error) {
  if (query.empty()) {
    ZIDSetError(error, kInvalid, "Received empty query to get numeric result");
    return std::nullopt;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Query numeric result failed. Database not open.");
    return std::nullopt;
  }
  sqlite3_stmt* statement = statementForQueryParameterValues(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::optional<Value> result;
  if (sqlite3_step(statement) != SQLITE_ROW) {
    setDatabaseError(error, "query numeric result");
  } else {
    auto value = valueAtColumn(0, statement);
    if (value && value->isNumber()) {
      result = *value;
    } else if (value && !value->isNull()) {
      ZIDSetError(error, kInvalid, "Found result that was not numeric");
    }
  }
  cleanUpStatement(statement, query);
  return result;
}

std::optional<Value> ZIDSqliteStore::numberForConstantQuery(const std::string& query,
                                                            const std::vector<Value>& parameterValues, Error* error) {
  if (isOpen() && !query.empty() && !statementCache_.count(query)) {
    if (sqlite3_stmt* statement = prepareSQL(query, error)) statementCache_[query] = statement;
    else return std::nullopt;
  }
  return numberForQuery(query, parameterValues, error);
}

std::optional<std::vector<ZIDRecord>>
ZIDSqliteStore::recordsForQueryParameterValues(const std::string& query, const std::vector<Value>& parameterValues,
                                               Error* error) {
  return recordsForQueryParameterValuesWithFilter(query, parameterValues, error,
                                                  [](size_t, const ZIDRecord&) { return true; });
}

std::optional<std::vector<ZIDRecord>> ZIDSqliteStore::recordsForQueryParameterValuesWithFilter(
    const std::string& query, const std::vector<Value>& parameterValues, Error* error, const RecordFilter& filter) {
  if (query.empty()) {
    ZIDSetError(error, kInvalid, "Received empty query for records for query");
    return std::nullopt;
  }
  if (!filter) {
    ZIDSetError(error, kInvalid, "Received empty filter for selecting records");
    return std::nullopt;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Query records failed. Database not open.");
    return std::nullopt;
  }
  if (!startsWithCaseInsensitive(query, "select")) {
    ZIDSetError(error, kInvalid, "Received invalid select query");
    return std::nullopt;
  }
  sqlite3_stmt* statement = statementForQueryParameterValues(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::vector<ZIDRecord> records;
  int result = sqlite3_step(statement);
  if (result != SQLITE_ROW) {
    cleanUpStatement(statement, query);
    if (result != SQLITE_DONE) {
      // A failing step is a failure, not an empty answer.
      setDatabaseError(error, "records for query");
      return std::nullopt;
    }
    return records;
  }
  size_t index = 0;
  bool keptAny = false;
  int columnCount = sqlite3_column_count(statement);
  while (result == SQLITE_ROW) {
    ZIDRecord record;
    for (int column = 0; column < columnCount; ++column) {
      const char* columnName = sqlite3_column_name(statement, column);
      if (!columnName) {
        ZIDMonitorLog(4, 34003, "Failed to get column name");
        continue;
      }
      auto value = valueAtColumn(column, statement);
      if (!value) {
        ZIDMonitorLog(4, 34004, "Value is nil for column", {columnName});
        continue;
      }
      record.set(columnName, std::move(*value));
    }
    if (!filter(index, record)) break;
    records.push_back(std::move(record));
    keptAny = true;
    ++index;
    result = sqlite3_step(statement);
  }
  if (!keptAny) ZIDMonitorLog(4, 34005, "Database contains records that were all filtered out");
  bool failed = result != SQLITE_ROW && result != SQLITE_DONE;
  if (failed) setDatabaseError(error, "records for query");
  cleanUpStatement(statement, query);
  if (failed) return std::nullopt;
  return records;
}

// ---- Writing ----

// The INSERT OR REPLACE text of a record's columns and the values to bind, in the record's order.
bool ZIDSqliteStore::upsertSQLForRecord(const ZIDRecord& record, const std::string& tableName, std::string& sql,
                                        std::vector<Value>& parameters, Error* error) {
  std::string columns;
  std::string placeholders;
  for (const auto& [column, value] : record) {
    if (!isBindableValue(value)) {
      ZIDMonitorLog(4, 34020, "Record has value of unexpected type", {column});
      ZIDSetError(error, kInvalid, "Record has value of unexpected type");
      return false;
    }
    if (!checkIdentifier(column, error, "column")) return false;
    columns += column + ", ";
    placeholders += "?, ";
    parameters.push_back(value);
  }
  columns.replace(columns.size() - 2, 2, ") VALUES (");
  placeholders.replace(placeholders.size() - 2, 2, ");");
  sql = "INSERT OR REPLACE INTO " + tableName + " (" + columns + placeholders;
  return true;
}

sqlite3_stmt* ZIDSqliteStore::upsertStatementForRecord(const ZIDRecord& record, const std::string& tableName,
                                                       Error* error) {
  std::string sql;
  std::vector<Value> parameters;
  if (!upsertSQLForRecord(record, tableName, sql, parameters, error)) return nullptr;
  sqlite3_stmt* statement = prepareSQL(sql, error);
  if (!statement) return nullptr;
  if (!bindValues(parameters, statement, error)) {
    cleanUpStatement(statement, sql);
    return nullptr;
  }
  return statement;
}

// Runs a writing statement through the cache: a record's text depends only on its column names,
// which are our own, so each is parsed once and then reused with new values.
bool ZIDSqliteStore::executeCachedStatement(const std::string& sql, const std::vector<Value>& parameters,
                                            Error* error) {
  sqlite3_stmt* statement = statementForQueryParameterValues(sql, parameters, error);
  if (!statement) return false;
  bool ok = sqlite3_step(statement) == SQLITE_DONE;
  if (!ok) setDatabaseError(error, "execute statement");
  cleanUpStatement(statement, sql);
  return ok;
}

bool ZIDSqliteStore::upsertRecord(const ZIDRecord& record, const std::string& tableName, Error* error) {
  if (record.empty()) {
    ZIDSetError(error, kInvalid, "Received empty record for upsert");
    return false;
  }
  if (tableName.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for upsert");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Upsert record failed. Database not open.");
    return false;
  }
  if (!checkIdentifier(tableName, error, "table")) return false;
  std::string sql;
  std::vector<Value> parameters;
  if (!upsertSQLForRecord(record, tableName, sql, parameters, error)) return false;
  return executeCachedStatement(sql, parameters, error);
}

// The UPDATE text of a record's columns in the rows whose key column equals the bound key value.
bool ZIDSqliteStore::updateSQLForRecord(const ZIDRecord& record, const std::string& tableName,
                                        const std::string& columnName, const Value& columnValue, std::string& sql,
                                        std::vector<Value>& parameters, Error* error) {
  std::string assignments;
  for (const auto& [column, value] : record) {
    if (!isBindableValue(value)) {
      ZIDMonitorLog(4, 34021, "Record has value of unexpected type (update)", {column});
      ZIDSetError(error, kInvalid, "Failed to bind parameter of unexpected type to update statement");
      return false;
    }
    if (!checkIdentifier(column, error, "column")) return false;
    assignments += column + "=?,";
    parameters.push_back(value);
  }
  assignments.pop_back();
  parameters.push_back(columnValue);
  sql = "UPDATE " + tableName + " SET " + assignments + " WHERE " + columnName + "=?";
  return true;
}

sqlite3_stmt* ZIDSqliteStore::updateStatementForRecord(const ZIDRecord& record, const std::string& tableName,
                                                       const std::string& columnName, const Value& columnValue,
                                                       Error* error) {
  std::string sql;
  std::vector<Value> parameters;
  if (!updateSQLForRecord(record, tableName, columnName, columnValue, sql, parameters, error)) return nullptr;
  sqlite3_stmt* statement = prepareSQL(sql, error);
  if (!statement) return nullptr;
  if (!bindValues(parameters, statement, error)) {
    cleanUpStatement(statement, sql);
    return nullptr;
  }
  return statement;
}

bool ZIDSqliteStore::updateRecord(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                                  const std::optional<Value>& columnValue, Error* error) {
  if (record.empty()) {
    ZIDSetError(error, kInvalid, "Empty record for update");
    return false;
  }
  if (tableName.empty()) {
    ZIDSetError(error, kInvalid, "Empty table name for update");
    return false;
  }
  if (columnName.empty()) {
    ZIDSetError(error, kInvalid, "Empty column name for update");
    return false;
  }
  if (!columnValue) {
    ZIDSetError(error, kInvalid, "Nil column value for update");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Update record failed. Database not open.");
    return false;
  }
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  std::string sql;
  std::vector<Value> parameters;
  if (!updateSQLForRecord(record, tableName, columnName, *columnValue, sql, parameters, error)) return false;
  return executeCachedStatement(sql, parameters, error);
}

int64_t ZIDSqliteStore::lastChangeCount() const { return isOpen() ? sqlite3_changes(sqliteHandle_) : 0; }

bool ZIDSqliteStore::updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                                     const std::optional<Value>& columnValue, Error* error) {
  if (tableName.empty()) {
    ZIDSetError(error, kInvalid, "Empty table name for update");
    return false;
  }
  if (columnName.empty()) {
    ZIDSetError(error, kInvalid, "Empty column name for update");
    return false;
  }
  if (!columnValue) {
    ZIDSetError(error, kInvalid, "Nil column value for update");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Update record failed. Database not open.");
    return false;
  }
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  const std::string query = "UPDATE " + tableName + " SET " + columnName + "=?";
  sqlite3_stmt* statement = statementForQueryParameterValues(query, {*columnValue}, error);
  if (!statement) return false;
  bool ok = sqlite3_step(statement) == SQLITE_DONE;
  if (!ok) setDatabaseError(error, "update all records value");
  cleanUpStatement(statement, query);
  return ok;
}

bool ZIDSqliteStore::increaseColumn(const std::string& column, int64_t value, const std::string& table,
                                    const std::string& condition, const std::vector<Value>& parameterValues,
                                    Error* error) {
  if (table.empty()) {
    ZIDSetError(error, kInvalid, "Empty table name for increase column");
    return false;
  }
  if (column.empty()) {
    ZIDSetError(error, kInvalid, "Empty column name for increase column");
    return false;
  }
  if (condition.empty()) {
    ZIDSetError(error, kInvalid, "Empty condition for increase column");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Increase column failed. Database not open.");
    return false;
  }
  auto info = columnInfoForTableWithName(table, error);
  if (!info) return false;
  auto found = std::find_if(info->begin(), info->end(), [&](const auto& entry) { return entry.first == column; });
  if (found == info->end()) {
    ZIDSetError(error, kInvalid, "Invalid column or table name");
    return false;
  }
  if (uppercased(found->second) != "INTEGER") {
    ZIDSetError(error, kInvalid, "Column type is not integer.");
    return false;
  }
  const std::string query =
      "UPDATE " + table + " SET " + column + " = " + column + " + " + std::to_string(value) + " WHERE " + condition;
  sqlite3_stmt* statement = statementForQueryParameterValues(query, parameterValues, error);
  if (!statement) return false;
  bool ok = sqlite3_step(statement) == SQLITE_DONE;
  if (!ok) setDatabaseError(error, "increase records value");
  cleanUpStatement(statement, query);
  return ok;
}

bool ZIDSqliteStore::deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                                   const std::optional<Value>& columnValue, Error* error) {
  if (tableName.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for delete record");
    return false;
  }
  if (columnName.empty()) {
    ZIDSetError(error, kInvalid, "Received empty column for delete record");
    return false;
  }
  if (!columnValue) {
    ZIDSetError(error, kInvalid, "Received nil value for delete record");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Delete record failed. Database not open.");
    return false;
  }
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  const std::string query = "DELETE FROM " + tableName + " WHERE " + columnName + "=?";
  sqlite3_stmt* statement = prepareSQL(query, error);
  if (!statement) return false;
  if (!bindValues({*columnValue}, statement, error)) {
    sqlite3_finalize(statement);
    return false;
  }
  bool ok = sqlite3_step(statement) == SQLITE_DONE;
  if (!ok) setDatabaseError(error, "delete record");
  cleanUpStatement(statement, query);
  return ok;
}

std::optional<int64_t> ZIDSqliteStore::deleteRecordsFromTableWithName(const std::string& tableName,
                                                                      const std::string& condition,
                                                                      const std::vector<Value>& parameterValues,
                                                                      Error* error) {
  if (tableName.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for delete record");
    return std::nullopt;
  }
  if (condition.empty()) {
    ZIDSetError(error, kInvalid, "Received empty condition for delete record");
    return std::nullopt;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Delete records with condition failed. Database not open.");
    return std::nullopt;
  }
  if (!checkIdentifier(tableName, error, "table")) return std::nullopt;
  const std::string query = "DELETE FROM " + tableName + " WHERE " + condition;
  sqlite3_stmt* statement = statementForQueryParameterValues(query, parameterValues, error);
  if (!statement) return std::nullopt;
  bool ok = sqlite3_step(statement) == SQLITE_DONE;
  std::optional<int64_t> deleted;
  if (ok) deleted = sqlite3_changes(sqliteHandle_);
  else setDatabaseError(error, "delete records with condition");
  cleanUpStatement(statement, query);
  return deleted;
}

bool ZIDSqliteStore::deleteAllRecordsFromTableWithName(const std::string& tableName, Error* error) {
  if (tableName.empty()) {
    ZIDSetError(error, kInvalid, "Received empty table name for delete all records");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Delete all records failed. Database not open.");
    return false;
  }
  if (!checkIdentifier(tableName, error, "table")) return false;
  const std::string query = "DELETE FROM " + tableName;
  sqlite3_stmt* statement = statementForQuery(query, error);
  if (!statement) return false;
  bool ok = sqlite3_step(statement) == SQLITE_DONE;
  if (!ok) setDatabaseError(error, "delete all records");
  cleanUpStatement(statement, query);
  return ok;
}

// ---- Transactions ----

// The transaction statements are stepped from the cache rather than parsed for every transaction.
bool ZIDSqliteStore::runCachedControlStatement(const char* sql) {
  if (!isOpen()) return false;
  const std::string query(sql);
  sqlite3_stmt* statement = statementForQuery(query, nullptr);
  if (!statement) return false;
  bool ok = sqlite3_step(statement) == SQLITE_DONE;
  cleanUpStatement(statement, query);
  return ok;
}

bool ZIDSqliteStore::beginTransaction() { return runCachedControlStatement("BEGIN EXCLUSIVE TRANSACTION"); }

bool ZIDSqliteStore::endTransaction() { return runCachedControlStatement("END TRANSACTION"); }

bool ZIDSqliteStore::rollbackTransaction() { return runCachedControlStatement("ROLLBACK"); }

bool ZIDSqliteStore::performTransactionWithError(Error* error, const TransactionBlock& block) {
  return performTransaction("BEGIN EXCLUSIVE TRANSACTION", error, block);
}

bool ZIDSqliteStore::performReadTransactionWithError(Error* error, const TransactionBlock& block) {
  return performTransaction("BEGIN DEFERRED TRANSACTION", error, block);
}

bool ZIDSqliteStore::performTransaction(const char* begin, Error* error, const TransactionBlock& block) {
  if (!block) {
    ZIDSetError(error, kInvalid, "Received nil transaction block");
    return false;
  }
  if (!isOpen()) {
    ZIDSetError(error, kFailed, "Database not open");
    return false;
  }
  if (inTransaction_) {
    // An inner transaction would either fail at BEGIN or, worse, end the outer one early.
    ZIDSetError(error, kDatabase, "Failed to begin transaction. Transactions do not nest.");
    return false;
  }
  if (!runCachedControlStatement(begin)) {
    setDatabaseError(error, "begin transaction");
    if (error) error->mutableUserInfo().set(kLocalizedDescriptionKey, "Failed to begin transaction");
    return false;
  }
  inTransaction_ = true;
  bool committed = false;
  try {
    committed = block();
  } catch (...) {
    inTransaction_ = false;
    if (!rollbackTransaction()) ZIDMonitorLog(1, 34009, "Failed to rollback transaction after exception");
    throw;
  }
  inTransaction_ = false;
  if (!committed) {
    ZIDSetError(error, kDatabase, "Transaction failed");
    if (!rollbackTransaction()) ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    return false;
  }
  if (!endTransaction()) {
    ZIDSetError(error, kDatabase, "Failed to end transaction");
    // A transaction left open would swallow every later write and refuse every later BEGIN.
    if (isOpen() && !sqlite3_get_autocommit(sqliteHandle_) && !rollbackTransaction())
      ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    return false;
  }
  return true;
}
