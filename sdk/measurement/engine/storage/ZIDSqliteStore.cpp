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
  ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Received invalid " + what + " name");
  return false;
}

// A refused argument: sets code 1 with message when fault holds, and answers fault.
bool refuse(bool fault, Error* error, const char* message) {
  if (fault) ZIDSetError(error, kZIDErrorCodeInvalidArgument, message);
  return fault;
}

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
  if (refuse(databasePath.empty(), error, "Received empty database path on init")) return nullptr;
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
      ZIDSetError(error, kZIDErrorCodeDatabaseFailure,
                  "Database operation \"initialize sqlite handle\" failed with sqlite code " + std::to_string(result));
    closeDatabase();
    return false;
  }
  // Another process reading or writing the file (a backup, a diagnostic reader) holds its lock
  // for a moment: a statement waits for it rather than failing at once and losing its events.
  sqlite3_busy_timeout(handle, kZIDSqliteBusyTimeoutMilliseconds);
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
  if (!checkOpen(error, "Validate database failed. Database not open.")) return false;
  SQLiteStatement statement = prepareSQL("PRAGMA integrity_check", nullptr);
  bool ok =
      statement.ok() && statement.step() == SQLITE_ROW && statement.columnCount() == 1 && statement.text(0) == "ok";
  if (!ok) setDatabaseError(error, "validate database");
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
  rowCount_.forget();
}

void ZIDSqliteStore::finalizeAndClearStatements() { statementCache_.clear(); }

// ---- Tracked row count ----

void ZIDSqliteStore::trackRowCountOfTable(const std::string& tableName) {
  rowCount_ = RowCount{.table = tableName};
  installRowCountHooks();
}

void ZIDSqliteStore::installRowCountHooks() {
  rowCount_.forget();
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
    ++tracked.changes;
  } else if (operation == SQLITE_INSERT && rowID > tracked.maxRowID) {
    // A new rowid above every stored one cannot have replaced a row.
    ++tracked.count;
    ++tracked.changes;
    tracked.maxRowID = rowID;
  } else {
    // An insert at a rowid that may be taken (a replaced row is not reported), an update, or a
    // count that would go negative: count anew.
    tracked.forget();
  }
}

void ZIDSqliteStore::rolledBack(void* context) { static_cast<ZIDSqliteStore*>(context)->rowCount_.forget(); }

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
      if (isTracked(first, database)) tracked.forget();
      return SQLITE_OK;
    case SQLITE_ALTER_TABLE:
      if (isTracked(second, first)) tracked.forget();
      return SQLITE_OK;
    default: return SQLITE_OK;
  }
}

std::optional<int64_t> ZIDSqliteStore::dataVersion() {
  auto number = numberForQuery("PRAGMA data_version", {}, nullptr);
  if (!number) return std::nullopt;
  return number->integerValue();
}

bool ZIDSqliteStore::rowCountIsCurrent() {
  if (!rowCount_.known) return false;
  if (inTransaction_ && rowCount_.checkedInTransaction == transactionSerial_) return true;
  // Another connection's commit changes the data version of this one and is not seen by the hooks.
  if (dataVersion() != rowCount_.dataVersion) {
    rowCount_.forget();
    return false;
  }
  if (inTransaction_) rowCount_.checkedInTransaction = transactionSerial_;
  return true;
}

std::optional<int64_t> ZIDSqliteStore::trackedRowCount() {
  if (!rowCountIsCurrent()) return std::nullopt;
  return rowCount_.count;
}

std::optional<ZIDSqliteStore::TrackedTableState> ZIDSqliteStore::trackedTableState() {
  if (!rowCountIsCurrent()) return std::nullopt;
  return TrackedTableState{rowCount_.generation, rowCount_.changes};
}

void ZIDSqliteStore::setTrackedRowCount(int64_t count, int64_t maxRowID) {
  if (rowCount_.table.empty() || !isOpen()) return;
  auto version = dataVersion();
  rowCount_.forget();
  rowCount_.known = version.has_value() && count >= 0;
  rowCount_.count = count;
  rowCount_.maxRowID = maxRowID;
  rowCount_.dataVersion = version.value_or(0);
  rowCount_.changes = 0;
  rowCount_.checkedInTransaction = inTransaction_ ? transactionSerial_ : 0;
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
  ZIDSetErrorWithMonitorContext(error, kZIDErrorCodeDatabaseFailure,
                                errorDescriptionForDatabaseOperation(operation).value_or(""),
                                monitorContextForDatabaseOperation(operation));
}

// ---- Statements ----

bool ZIDSqliteStore::checkOpen(Error* error, const char* message) const {
  if (isOpen()) return true;
  ZIDSetError(error, kZIDErrorCodeOperationFailed, message);
  return false;
}

bool ZIDSqliteStore::runToCompletion(SQLiteStatement& statement, const char* operation, Error* error) const {
  bool ok = statement.step() == SQLITE_DONE;
  if (!ok) setDatabaseError(error, operation);
  return ok;
}

bool ZIDSqliteStore::runQuery(const std::string& query, const std::vector<Value>& parameters, const char* operation,
                              Error* error) {
  StatementLease statement = statementForQueryParameterValues(query, parameters, error);
  return statement && runToCompletion(*statement, operation, error);
}

SQLiteStatement ZIDSqliteStore::prepareSQL(const std::string& sql, Error* error) {
  if (refuse(sql.empty(), error, "Received empty SQL string to prepare")) return {};
  if (!checkOpen(error, "Prepare SQL failed. Database not open.")) return {};
  SQLiteStatement statement(sqliteHandle_, sql, SQLITE_PREPARE_PERSISTENT);
  if (statement.prepareCode() != SQLITE_OK) {
    statement = SQLiteStatement(sqliteHandle_, sql);
    if (statement.prepareCode() != SQLITE_OK) {
      setDatabaseError(error, "prepare statement");
      return {};
    }
  }
  // An empty statement: the text held only blanks or comments, nothing to run.
  if (refuse(!statement.ok(), error, "Received empty SQL string to prepare")) return {};
  if (refuse(!statement.remainingSQL().empty(), error, "Query contained more than one SQL statement.")) return {};
  return statement;
}

ZIDSqliteStore::StatementLease ZIDSqliteStore::statementForQuery(const std::string& query, Error* error) {
  return statementForQueryParameterValues(query, {}, error);
}

ZIDSqliteStore::StatementLease
ZIDSqliteStore::statementForQueryParameterValues(const std::string& query, const std::vector<Value>& parameterValues,
                                                 Error* error) {
  StatementLease statement;
  auto cached = statementCache_.find(query);
  if (cached != statementCache_.end()) {
    statement = StatementLease(&cached->second);
  } else {
    if (!checkOpen(error, "Statement for query failed. Database not open.")) return {};
    bool hasParameters = query.find('?') != std::string::npos;
    if (refuse(hasParameters && parameterValues.empty(), error, "Received empty parameters")) return {};
    SQLiteStatement prepared = prepareSQL(query, error);
    if (!prepared.ok()) return {};
    // Texts with literal conditions vary; keeping them would let the cache grow without end.
    if (hasParameters || !containsCaseInsensitive(query, "WHERE")) {
      statement = StatementLease(&statementCache_.emplace(query, std::move(prepared)).first->second);
    } else {
      statement = StatementLease(std::move(prepared));
    }
  }
  if (!parameterValues.empty() && !bindValues(parameterValues, *statement, error)) return {};
  return statement;
}

void ZIDSqliteStore::cleanUpStatement(SQLiteStatement& statement, const std::string& query) {
  if (!statement.ok()) return;
  auto cached = statementCache_.find(query);
  if (cached != statementCache_.end()) {
    if (&cached->second == &statement) {
      statement.reset();
      statement.clearBindings();
      return;
    }
    ZIDMonitorLog(5, 34016, "Statement is not the same one in the cache");
  }
  // Not the cached one: it belongs to this call alone.
  statement = SQLiteStatement();
}

bool ZIDSqliteStore::bindValues(const std::vector<Value>& values, SQLiteStatement& statement, Error* error) {
  if (refuse(!statement.ok(), error, "Failed to bind to NULL statement")) return false;
  statement.clearBindings();
  bool ok = true;
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& value = values[i];
    int position = static_cast<int>(i + 1);
    int result = SQLITE_MISMATCH;
    if (value.isData()) {
      result = statement.bindBlob(position, value.asData());
    } else if (value.isReal()) {
      result = statement.bindReal(position, value.doubleValue());
    } else if (value.isNumber()) {
      result = statement.bindInteger(position, value.isUnsigned() ? static_cast<int64_t>(value.unsignedValue())
                                                                  : value.integerValue());
    } else if (value.isString()) {
      result = statement.bindText(position, value.asString());
    } else if (value.isNull()) {
      result = statement.bindNull(position);
    }
    if (result != SQLITE_OK) {
      if (value.isDate() || value.isArray() || value.isDictionary() || value.isObject()) {
        ZIDSetErrorWithMonitorContext(
            error, kZIDErrorCodeDatabaseFailure,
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

std::optional<Value> ZIDSqliteStore::valueAtColumn(int column, const SQLiteStatement& statement) {
  if (!statement.ok()) return std::nullopt;
  switch (statement.columnType(column)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(statement.integer(column)));
    case SQLITE_FLOAT: return Value(statement.real(column));
    case SQLITE_TEXT: return Value(statement.text(column));
    case SQLITE_BLOB: return Value(statement.blob(column));
    case SQLITE_NULL: return Value();
    default: return std::nullopt;
  }
}

bool ZIDSqliteStore::executeSQL(const std::string& sql, Error* error) {
  if (refuse(sql.empty(), error, "Received empty SQL string to execute")) return false;
  if (!checkOpen(error, "Execute SQL failed. Database not open.")) return false;
  SQLiteStatement statement = prepareSQL(sql, error);
  if (!statement.ok()) return false;
  return executeSQLStatement(std::move(statement), error);
}

bool ZIDSqliteStore::executeSQLStatement(SQLiteStatement statement, Error* error) {
  if (refuse(!statement.ok(), error, "Execute SQL statement failed. Statement is NULL.")) return false;
  if (!checkOpen(error, "Execute SQL statement failed. Database not open.")) return false;
  return runToCompletion(statement, "execute statement", error);
}

// ---- Schema ----

bool ZIDSqliteStore::ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(const std::string& name,
                                                                            const ZIDColumnInfo& elementary,
                                                                            const ZIDColumnInfo& addOn, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for ensure table")) return false;
  if (refuse(elementary.empty(), error, "Received empty elementary column info for ensure table")) return false;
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
  if (refuse(name.empty(), error, "Received empty table name for ensure table")) return false;
  if (refuse(requiredColumnNames.empty(), error, "Received no table columns for ensure table")) return false;
  if (refuse(createSQL.empty(), error, "Received empty create statement for ensure table")) return false;
  if (!checkOpen(error, "Ensure table failed. Database not open.")) return false;
  auto exists = tableExists(name, error);
  if (!exists) return false;
  if (!*exists && !executeSQL(createSQL, error)) return false;
  return validateTableWithName(name, requiredColumnNames, addOnColumns, error).value_or(false);
}

std::optional<bool> ZIDSqliteStore::validateTableWithName(const std::string& name,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const ZIDAddOnColumns& addOnColumns, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for validate table")) return std::nullopt;
  if (refuse(requiredColumnNames.empty(), error, "Received no table columns for validate table")) return std::nullopt;
  if (!checkOpen(error, "Validate table failed. Database not open.")) return std::nullopt;
  auto columns = columnsForTableWithName(name, error);
  if (!columns) return std::nullopt;
  std::set<std::string> present(columns->begin(), columns->end());
  if (present.empty()) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Validate table failed. Table has no columns.");
    return std::nullopt;
  }
  for (const auto& column : requiredColumnNames) {
    if (!present.count(column)) {
      ZIDSetError(error, kZIDErrorCodeOperationFailed, "Table is missing required columns");
      return false;
    }
  }
  for (const auto& column : requiredColumnNames) present.erase(column);
  for (const auto& [column, statement] : addOnColumns) {
    if (present.erase(column)) continue;
    if (!executeSQL(statement, error)) return false;
  }
  if (present.empty()) return true;
  auto facts = tableInfo(name, error);
  if (!facts) return false;
  bool unknownRequired = std::any_of(facts->begin(), facts->end(), [&](const ColumnFacts& column) {
    return column.notNull && present.count(column.name);
  });
  if (unknownRequired) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Table contains unknown non-optional columns");
    return false;
  }
  return true;
}

bool ZIDSqliteStore::ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
    const std::string& name, const ZIDColumnInfo& elementary, const ZIDColumnInfo& addOn,
    const ZIDModifyColumnInfo& modify, Error* error) {
  if (modify.empty()) return ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, error);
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
  auto exists = tableExists(name, error);
  if (!exists) return false;
  // A new table is made in its final shape at once; only an older file's table is migrated.
  if (!*exists)
    return ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, rewrite(elementary), rewrite(addOn), error);
  if (!ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, error)) return false;
  return ensureSchemaOfTableWithName(name, rewrite(elementary), rewrite(addOn), error);
}

bool ZIDSqliteStore::ensureSchemaOfTableWithName(const std::string& name, const ZIDColumnInfo& elementary,
                                                 const ZIDColumnInfo& addOn, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for ensure table schema")) return false;
  if (refuse(elementary.empty(), error, "Received empty column info for ensure table schema")) return false;
  auto info = columnInfoForTableWithName(name, error);
  if (!info) return false;
  if (info->empty()) {
    ZIDSetError(error, kZIDErrorCodeOperationFailed, "Table does not exist for ensure table schema");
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
  auto migrate = [&] {
    return renameTable(name, oldName, &stepError) &&
           ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(name, elementary, addOn, &stepError) &&
           copyCommonColumns(oldName, name, &stepError) && dropTableWithName(oldName, &stepError);
  };
  // Inside a transaction of the caller's (the schema ensured as a whole) the steps go with it.
  bool ok = inTransaction_ ? migrate() : performTransactionWithError(&transactionError, migrate);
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
  if (refuse(name.empty(), error, "Received empty table name for drop table")) return false;
  if (!checkIdentifier(name, error, "table")) return false;
  return executeSQL("DROP TABLE " + name, error);
}

namespace {

// Two distinct, non-empty, well-formed table names for a two-table operation; the first refusal
// names the operation and which name was wrong.
bool checkTablePair(const std::string& first, const char* firstLabel, const std::string& second,
                    const char* secondLabel, const char* operation, Error* error) {
  if (first.empty()) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument,
                std::string("Received empty ") + firstLabel + " name for " + operation);
    return false;
  }
  if (second.empty()) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument,
                std::string("Received empty ") + secondLabel + " name for " + operation);
    return false;
  }
  if (first == second) {
    ZIDSetError(error, kZIDErrorCodeInvalidArgument, std::string("Received duplicate name for ") + operation);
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
  if (refuse(name.empty(), error, "Received empty table name for table exists")) return std::nullopt;
  if (!checkOpen(error, "Table exists failed. Database not open.")) return std::nullopt;
  SQLiteStatement statement = prepareSQL("SELECT name FROM sqlite_master WHERE type='table' AND name=?", error);
  if (!statement.ok() || !bindValues({Value(name)}, statement, error)) return std::nullopt;
  return statement.step() == SQLITE_ROW;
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
  if (refuse(name.empty(), error, "Received empty table name for column info")) return std::nullopt;
  if (!checkOpen(error, "Get table column info failed. Database not open.")) return std::nullopt;
  if (!checkIdentifier(name, error, "table")) return std::nullopt;
  auto facts = tableInfo(name, error);
  if (!facts) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> info;
  // Columns without a declared type still count as columns; only their type is unknown.
  for (auto& column : *facts) info.emplace_back(std::move(column.name), std::move(column.type));
  return info;
}

std::optional<std::vector<ZIDSqliteStore::ColumnFacts>> ZIDSqliteStore::tableInfo(const std::string& name,
                                                                                  Error* error) {
  StatementLease statement = statementForQuery("PRAGMA table_info(" + name + ")", error);
  if (!statement) return std::nullopt;
  std::vector<ColumnFacts> facts;
  while (statement->step() == SQLITE_ROW) {
    std::string column = statement->text(1);
    if (column.empty()) continue;
    facts.push_back({std::move(column), statement->text(2), statement->integer(3) != 0});
  }
  return facts;
}

// ---- Counting and reading ----

std::optional<int64_t> ZIDSqliteStore::rowCountForTableWithName(const std::string& name, Error* error) {
  return rowCountForTableWithNameColumnNameColumnValue(name, "", std::nullopt, error);
}

std::optional<int64_t>
ZIDSqliteStore::rowCountForTableWithNameColumnNameColumnValue(const std::string& name, const std::string& columnName,
                                                              const std::optional<Value>& columnValue, Error* error) {
  if (refuse(name.empty(), error, "Received empty table name for row count")) return std::nullopt;
  if (!checkOpen(error, "Row count failed. Database not open.")) return std::nullopt;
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
  if (refuse(query.empty(), error, "Received empty query to get numeric result")) return std::nullopt;
  if (!checkOpen(error, "Query numeric result failed. Database not open.")) return std::nullopt;
  StatementLease statement = statementForQueryParameterValues(query, parameterValues, error);
  if (!statement) return std::nullopt;
  if (statement->step() != SQLITE_ROW) {
    setDatabaseError(error, "query numeric result");
    return std::nullopt;
  }
  auto value = valueAtColumn(0, *statement);
  if (value && value->isNumber()) return value;
  if (value && !value->isNull()) ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Found result that was not numeric");
  return std::nullopt;
}

std::optional<Value> ZIDSqliteStore::numberForConstantQuery(const std::string& query,
                                                            const std::vector<Value>& parameterValues, Error* error) {
  if (isOpen() && !query.empty() && !statementCache_.count(query)) {
    SQLiteStatement statement = prepareSQL(query, error);
    if (!statement.ok()) return std::nullopt;
    statementCache_.emplace(query, std::move(statement));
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
  if (refuse(query.empty(), error, "Received empty query for records for query")) return std::nullopt;
  if (refuse(!filter, error, "Received empty filter for selecting records")) return std::nullopt;
  if (!checkOpen(error, "Query records failed. Database not open.")) return std::nullopt;
  if (refuse(!startsWithCaseInsensitive(query, "select"), error, "Received invalid select query")) return std::nullopt;
  StatementLease statement = statementForQueryParameterValues(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::vector<ZIDRecord> records;
  int result = statement->step();
  if (result != SQLITE_ROW) {
    if (result != SQLITE_DONE) {
      // A failing step is a failure, not an empty answer.
      setDatabaseError(error, "records for query");
      return std::nullopt;
    }
    return records;
  }
  size_t index = 0;
  bool keptAny = false;
  int columnCount = statement->columnCount();
  while (result == SQLITE_ROW) {
    ZIDRecord record;
    for (int column = 0; column < columnCount; ++column) {
      const char* columnName = sqlite3_column_name(statement->get(), column);
      if (!columnName) {
        ZIDMonitorLog(4, 34003, "Failed to get column name");
        continue;
      }
      auto value = valueAtColumn(column, *statement);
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
    result = statement->step();
  }
  if (!keptAny) ZIDMonitorLog(4, 34005, "Database contains records that were all filtered out");
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    setDatabaseError(error, "records for query");
    return std::nullopt;
  }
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
      ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Record has value of unexpected type");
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

SQLiteStatement ZIDSqliteStore::upsertStatementForRecord(const ZIDRecord& record, const std::string& tableName,
                                                         Error* error) {
  std::string sql;
  std::vector<Value> parameters;
  if (!upsertSQLForRecord(record, tableName, sql, parameters, error)) return {};
  return preparedAndBound(sql, parameters, error);
}

// A new statement for sql with the parameters bound; empty when either failed.
SQLiteStatement ZIDSqliteStore::preparedAndBound(const std::string& sql, const std::vector<Value>& parameters,
                                                 Error* error) {
  SQLiteStatement statement = prepareSQL(sql, error);
  if (statement.ok() && !bindValues(parameters, statement, error)) cleanUpStatement(statement, sql);
  return statement;
}

bool ZIDSqliteStore::upsertRecord(const ZIDRecord& record, const std::string& tableName, Error* error) {
  if (refuse(record.empty(), error, "Received empty record for upsert")) return false;
  if (refuse(tableName.empty(), error, "Received empty table name for upsert")) return false;
  if (!checkOpen(error, "Upsert record failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table")) return false;
  std::string sql;
  std::vector<Value> parameters;
  if (!upsertSQLForRecord(record, tableName, sql, parameters, error)) return false;
  // Through the cache: a record's text depends only on its column names, which are our own, so each
  // is parsed once and then reused with new values.
  return runQuery(sql, parameters, "execute statement", error);
}

// The UPDATE text of a record's columns in the rows whose key column equals the bound key value.
bool ZIDSqliteStore::updateSQLForRecord(const ZIDRecord& record, const std::string& tableName,
                                        const std::string& columnName, const Value& columnValue, std::string& sql,
                                        std::vector<Value>& parameters, Error* error) {
  std::string assignments;
  for (const auto& [column, value] : record) {
    if (!isBindableValue(value)) {
      ZIDMonitorLog(4, 34021, "Record has value of unexpected type (update)", {column});
      ZIDSetError(error, kZIDErrorCodeInvalidArgument,
                  "Failed to bind parameter of unexpected type to update statement");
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

SQLiteStatement ZIDSqliteStore::updateStatementForRecord(const ZIDRecord& record, const std::string& tableName,
                                                         const std::string& columnName, const Value& columnValue,
                                                         Error* error) {
  std::string sql;
  std::vector<Value> parameters;
  if (!updateSQLForRecord(record, tableName, columnName, columnValue, sql, parameters, error)) return {};
  return preparedAndBound(sql, parameters, error);
}

bool ZIDSqliteStore::updateRecord(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                                  const std::optional<Value>& columnValue, Error* error) {
  if (refuse(record.empty(), error, "Empty record for update")) return false;
  if (refuse(tableName.empty(), error, "Empty table name for update")) return false;
  if (refuse(columnName.empty(), error, "Empty column name for update")) return false;
  if (refuse(!columnValue, error, "Nil column value for update")) return false;
  if (!checkOpen(error, "Update record failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  std::string sql;
  std::vector<Value> parameters;
  if (!updateSQLForRecord(record, tableName, columnName, *columnValue, sql, parameters, error)) return false;
  return runQuery(sql, parameters, "execute statement", error);
}

int64_t ZIDSqliteStore::lastChangeCount() const { return isOpen() ? sqlite3_changes(sqliteHandle_) : 0; }

bool ZIDSqliteStore::updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                                     const std::optional<Value>& columnValue, Error* error) {
  if (refuse(tableName.empty(), error, "Empty table name for update")) return false;
  if (refuse(columnName.empty(), error, "Empty column name for update")) return false;
  if (refuse(!columnValue, error, "Nil column value for update")) return false;
  if (!checkOpen(error, "Update record failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  return runQuery("UPDATE " + tableName + " SET " + columnName + "=?", {*columnValue}, "update all records value",
                  error);
}

bool ZIDSqliteStore::increaseColumn(const std::string& column, int64_t value, const std::string& table,
                                    const std::string& condition, const std::vector<Value>& parameterValues,
                                    Error* error) {
  if (refuse(table.empty(), error, "Empty table name for increase column")) return false;
  if (refuse(column.empty(), error, "Empty column name for increase column")) return false;
  if (refuse(condition.empty(), error, "Empty condition for increase column")) return false;
  if (!checkOpen(error, "Increase column failed. Database not open.")) return false;
  auto info = columnInfoForTableWithName(table, error);
  if (!info) return false;
  auto found = std::find_if(info->begin(), info->end(), [&](const auto& entry) { return entry.first == column; });
  if (refuse(found == info->end(), error, "Invalid column or table name")) return false;
  if (refuse(uppercased(found->second) != "INTEGER", error, "Column type is not integer.")) return false;
  return runQuery("UPDATE " + table + " SET " + column + " = " + column + " + " + std::to_string(value) + " WHERE " +
                      condition,
                  parameterValues, "increase records value", error);
}

bool ZIDSqliteStore::deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                                   const std::optional<Value>& columnValue, Error* error) {
  if (refuse(tableName.empty(), error, "Received empty table name for delete record")) return false;
  if (refuse(columnName.empty(), error, "Received empty column for delete record")) return false;
  if (refuse(!columnValue, error, "Received nil value for delete record")) return false;
  if (!checkOpen(error, "Delete record failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  SQLiteStatement statement =
      preparedAndBound("DELETE FROM " + tableName + " WHERE " + columnName + "=?", {*columnValue}, error);
  return statement.ok() && runToCompletion(statement, "delete record", error);
}

std::optional<int64_t> ZIDSqliteStore::deleteRecordsFromTableWithName(const std::string& tableName,
                                                                      const std::string& condition,
                                                                      const std::vector<Value>& parameterValues,
                                                                      Error* error) {
  if (refuse(tableName.empty(), error, "Received empty table name for delete record")) return std::nullopt;
  if (refuse(condition.empty(), error, "Received empty condition for delete record")) return std::nullopt;
  if (!checkOpen(error, "Delete records with condition failed. Database not open.")) return std::nullopt;
  if (!checkIdentifier(tableName, error, "table")) return std::nullopt;
  if (!runQuery("DELETE FROM " + tableName + " WHERE " + condition, parameterValues, "delete records with condition",
                error))
    return std::nullopt;
  return lastChangeCount();
}

bool ZIDSqliteStore::deleteAllRecordsFromTableWithName(const std::string& tableName, Error* error) {
  if (refuse(tableName.empty(), error, "Received empty table name for delete all records")) return false;
  if (!checkOpen(error, "Delete all records failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table")) return false;
  return runQuery("DELETE FROM " + tableName, {}, "delete all records", error);
}

// ---- Transactions ----

// The transaction statements are stepped from the cache rather than parsed for every transaction.
bool ZIDSqliteStore::runCachedControlStatement(const char* sql) { return isOpen() && runQuery(sql, {}, "", nullptr); }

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
  if (refuse(!block, error, "Received nil transaction block")) return false;
  if (!checkOpen(error, "Database not open")) return false;
  if (inGroup_ && !inSavepoint_) return performSavepoint(error, block);
  if (inTransaction_) {
    // An inner transaction would either fail at BEGIN or, worse, end the outer one early.
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Failed to begin transaction. Transactions do not nest.");
    return false;
  }
  if (!runCachedControlStatement(begin)) {
    setDatabaseError(error, "begin transaction");
    if (error) error->mutableUserInfo().set(kLocalizedDescriptionKey, "Failed to begin transaction");
    return false;
  }
  inTransaction_ = true;
  ++transactionSerial_;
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
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Transaction failed");
    if (!rollbackTransaction()) ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    return false;
  }
  if (!endTransaction()) {
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Failed to end transaction");
    // A transaction left open would swallow every later write and refuse every later BEGIN.
    if (isOpen() && !sqlite3_get_autocommit(sqliteHandle_) && !rollbackTransaction())
      ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    return false;
  }
  return true;
}

bool ZIDSqliteStore::performGroupTransactionWithError(Error* error, const std::function<void()>& block) {
  if (refuse(!block, error, "Received nil transaction block")) return false;
  if (!checkOpen(error, "Database not open")) return false;
  if (inTransaction_) {
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Failed to begin transaction. Transactions do not nest.");
    return false;
  }
  if (!beginTransaction()) {
    setDatabaseError(error, "begin transaction");
    if (error) error->mutableUserInfo().set(kLocalizedDescriptionKey, "Failed to begin transaction");
    return false;
  }
  inTransaction_ = inGroup_ = true;
  groupLost_ = false;
  ++transactionSerial_;
  struct End {
    ZIDSqliteStore& store;
    ~End() { store.inTransaction_ = store.inGroup_ = store.inSavepoint_ = false; }
  };
  try {
    End end{*this};
    block();
  } catch (...) {
    if (isOpen() && !sqlite3_get_autocommit(sqliteHandle_) && !rollbackTransaction())
      ZIDMonitorLog(1, 34009, "Failed to rollback transaction after exception");
    throw;
  }
  if (!isOpen() || sqlite3_get_autocommit(sqliteHandle_)) {
    // SQLite abandoned the transaction and a new one could not be begun.
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Transaction failed");
    return false;
  }
  if (!endTransaction()) {
    setDatabaseError(error, "end transaction");
    if (error) error->mutableUserInfo().set(kLocalizedDescriptionKey, "Failed to end transaction");
    if (!sqlite3_get_autocommit(sqliteHandle_) && !rollbackTransaction())
      ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    rowCount_.forget();
    return false;
  }
  return true;
}

bool ZIDSqliteStore::groupLostSinceLastCheck() {
  bool lost = groupLost_;
  groupLost_ = false;
  return lost;
}

bool ZIDSqliteStore::performSavepoint(Error* error, const TransactionBlock& block) {
  if (sqlite3_get_autocommit(sqliteHandle_)) rollbackSavepoint();  // the group's transaction is gone: a new one
  if (!runCachedControlStatement("SAVEPOINT zid_write")) {
    setDatabaseError(error, "begin transaction");
    if (error) error->mutableUserInfo().set(kLocalizedDescriptionKey, "Failed to begin transaction");
    return false;
  }
  inSavepoint_ = true;
  bool committed = false;
  try {
    committed = block();
  } catch (...) {
    inSavepoint_ = false;
    rollbackSavepoint();
    throw;
  }
  inSavepoint_ = false;
  if (!committed) {
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Transaction failed");
    rollbackSavepoint();
    return false;
  }
  if (!runCachedControlStatement("RELEASE zid_write") || sqlite3_get_autocommit(sqliteHandle_)) {
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Failed to end transaction");
    rollbackSavepoint();
    return false;
  }
  return true;
}

void ZIDSqliteStore::rollbackSavepoint() {
  // A savepoint undone does not reach the rollback hook: the tracked count is forgotten here.
  rowCount_.forget();
  if (!isOpen()) return;
  if (!sqlite3_get_autocommit(sqliteHandle_)) {
    if (!runCachedControlStatement("ROLLBACK TO zid_write") || !runCachedControlStatement("RELEASE zid_write"))
      ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    if (!sqlite3_get_autocommit(sqliteHandle_)) return;
  }
  // SQLite abandoned the group's transaction: what the group committed so far is gone. The rest
  // of the group goes on in a new one.
  groupLost_ = true;
  ++transactionSerial_;
  if (!beginTransaction()) ZIDMonitorLog(1, 34023, "Failed to begin a transaction after the database abandoned one");
}
