// The store's writing: records inserted, replaced, updated and deleted, with bound values.
#include <algorithm>
#include <cctype>
#include <optional>

#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

namespace {

// The parameter is taken as unsigned char because toupper is undefined for a negative char, which
// a byte above 127 can be.
std::string uppercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A null value counts as bindable and so can be stored in a column. A value of another kind is
// refused while the SQL text is being built, before the statement runs.
bool isBindableValue(const Value& value) {
  return value.isString() || value.isNumber() || value.isData() || value.isNull();
}

// False, with the error set and logged, when the record's value cannot be bound.
bool checkBindableValue(const std::string& column, const Value& value, Error* error) {
  if (isBindableValue(value)) return true;
  ZIDMonitorLog(4, 34020, "Record has value of unexpected type", {column});
  ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Record has value of unexpected type");
  return false;
}

}  // namespace

// The INSERT OR REPLACE text of a record's columns, whose values are bound in the record's order.
bool ZIDSqliteStore::upsertSQLForRecord(const ZIDRecord& record, const std::string& tableName, std::string& sql,
                                        Error* error) {
  std::string columns;
  std::string placeholders;
  // Names and values are checked in one pass because the names go into the SQL text itself, while
  // the values are only bound. Nothing is written to sql unless the whole record passes.
  for (const auto& [column, value] : record) {
    if (!checkBindableValue(column, value, error) || !checkIdentifier(column, error, "column")) return false;
    columns += column + ", ";
    placeholders += "?, ";
  }
  // Each column left a trailing ", " of two characters, which is overwritten here. Columns a and b
  // give "a, b, " and "?, ?, ", which become "a, b) VALUES (" and "?, ?);". The record must have
  // at least one column, or there is no separator to replace.
  columns.replace(columns.size() - 2, 2, ") VALUES (");
  placeholders.replace(placeholders.size() - 2, 2, ");");
  sql = "INSERT OR REPLACE INTO " + tableName + " (" + columns + placeholders;
  return true;
}

// Finds the upsert text made earlier for the same table and columns, or makes and keeps a new one.
// The pointer returned leads into upsertTexts_, so it must be used before a later call changes
// that list. Null means the record was refused and the error is set.
const std::string* ZIDSqliteStore::upsertText(const ZIDRecord& record, const std::string& tableName, Error* error) {
  // Names are compared in the record's own order, since values are bound by position. The sizes
  // are compared first, which keeps the index within known.columns.
  auto sameColumns = [&](const UpsertText& known) {
    if (known.table != tableName || known.columns.size() != record.size()) return false;
    size_t i = 0;
    for (const auto& entry : record)
      if (known.columns[i++] != entry.first) return false;
    return true;
  };
  for (const UpsertText& known : upsertTexts_) {
    if (!sameColumns(known)) continue;
    // The names were checked when the text was made; each record's values are checked.
    for (const auto& [column, value] : record)
      if (!checkBindableValue(column, value, error)) return nullptr;
    return &known.sql;
  }
  // Built apart from the list and added only once it is complete, so a refused record leaves no
  // half-made entry that a later one could match.
  UpsertText made{tableName, {}, {}};
  if (!upsertSQLForRecord(record, tableName, made.sql, error)) return nullptr;
  made.columns.reserve(record.size());
  for (const auto& entry : record) made.columns.push_back(entry.first);
  // The kinds of rows written are few; past the bound the oldest text goes.
  constexpr size_t kMostUpsertTexts = 16;
  // Age counts from when a text was made: finding one again does not move it. With 16 kept, the
  // next new combination of table and columns drops the one at the front.
  if (upsertTexts_.size() >= kMostUpsertTexts) upsertTexts_.erase(upsertTexts_.begin());
  upsertTexts_.push_back(std::move(made));
  return &upsertTexts_.back().sql;
}

// Binds the values in the record's order, the same order in which upsertSQLForRecord wrote the
// placeholders. With borrowed set, the record must stay alive and unchanged for as long as the
// statement holds its bindings.
bool ZIDSqliteStore::bindRecordValues(const ZIDRecord& record, SQLiteStatement& statement, Error* error,
                                      bool borrowed) {
  // A reused statement keeps its earlier bindings, and the loop overwrites only the first
  // record.size() of them. When there are more parameters than values, the rest would otherwise
  // carry over from the previous row.
  if (static_cast<int>(record.size()) < statement.parameterCount()) statement.clearBindings();
  bool ok = true;
  int position = 0;
  // Positions start at 1, as SQLite counts parameters. bindValue stands before ok, so the
  // remaining values are still bound after a failure, while the result stays false.
  for (const auto& entry : record) ok = bindValue(entry.second, ++position, statement, error, borrowed) && ok;
  return ok;
}

SQLiteStatement ZIDSqliteStore::upsertStatementForRecord(const ZIDRecord& record, const std::string& tableName,
                                                         Error* error) {
  std::string sql;
  if (!upsertSQLForRecord(record, tableName, sql, error)) return {};
  SQLiteStatement statement = prepareSQL(sql, error);
  // The values are not borrowed here, because the statement is returned to the caller and may
  // outlive the record.
  if (statement.ok() && !bindRecordValues(record, statement, error, false)) cleanUpStatement(statement, sql);
  return statement;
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
  // The table name becomes part of the SQL text and cannot be bound, so it has to pass before
  // upsertText uses it.
  if (!checkIdentifier(tableName, error, "table")) return false;
  const std::string* sql = upsertText(record, tableName, error);
  if (!sql) return false;
  // Through the cache: a record's text depends only on its column names, which are our own, so each
  // is parsed once and then reused with new values (bound from the record, which outlives the lease).
  StatementLease statement = leasedStatement(*sql, false, error);
  // The order matters: the statement runs only when it was obtained and every value was bound, so
  // a row with some values missing is not written.
  return statement && bindRecordValues(record, *statement, error, true) &&
         runToCompletion(*statement, "execute statement", error);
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
    // Columns a and b in table t with key column id build "a=?,b=?,". The last comma is then
    // dropped, and the text becomes "UPDATE t SET a=?,b=? WHERE id=?".
    assignments += column + "=?,";
    parameters.push_back(value);
  }
  assignments.pop_back();
  // The key's value goes last because its placeholder is the last one in the text, after those of
  // the assignments.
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
  // Only a missing value is refused. A Value that holds null passes, but once bound as SQL NULL it
  // matches no row, since "=" is not true against NULL.
  if (refuse(!columnValue, error, "Nil column value for update")) return false;
  if (!checkOpen(error, "Update record failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  std::string sql;
  std::vector<Value> parameters;
  if (!updateSQLForRecord(record, tableName, columnName, *columnValue, sql, parameters, error)) return false;
  return runQuery(sql, parameters, "execute statement", error);
}

bool ZIDSqliteStore::runConstantStatement(const std::string& sql, const std::vector<Value>& parameterValues,
                                          Error* error) {
  // The span is made explicitly to pick the other overload. Passing the vector on as it is would
  // call this method again without end.
  return runConstantStatement(sql, std::span<const Value>(parameterValues), error);
}

bool ZIDSqliteStore::runConstantStatement(const std::string& sql, std::span<const Value> parameterValues,
                                          Error* error) {
  if (refuse(sql.empty(), error, "Empty statement")) return false;
  if (!checkOpen(error, "Execute statement failed. Database not open.")) return false;
  // The values outlive the lease, whose end clears the bindings: they are bound without copies.
  StatementLease statement = constantStatement(sql, parameterValues, error, true);
  return statement && runToCompletion(*statement, "execute statement", error);
}

namespace {

// Cleared however the statement ends: a later write must take its savepoint.
struct RunningLastWrite {
  // A reference to the store's own flag, so the store must outlive this object.
  bool& running;
  explicit RunningLastWrite(bool& flag) : running(flag) { running = true; }
  ~RunningLastWrite() { running = false; }
  // A copy would clear the flag when it is destroyed, while the original's statement might still
  // be running.
  RunningLastWrite(const RunningLastWrite&) = delete;
  RunningLastWrite& operator=(const RunningLastWrite&) = delete;
};

}  // namespace

// Runs a write that ends its transaction block. Inside a group's savepoint where nothing has been
// written yet, stepStatement sees the flag and skips SAVEPOINT, which also spares the RELEASE.
// After it succeeds, the block must write nothing more and must return true, as performSavepoint
// asserts. Outside a savepoint the flag changes nothing.
bool ZIDSqliteStore::runConstantStatementAsLastWrite(const std::string& sql, std::span<const Value> parameterValues,
                                                     Error* error) {
  RunningLastWrite running(lastWriteRunning_);
  return runConstantStatement(sql, parameterValues, error);
}

// Lets a caller hold on to a cached statement and skip the lookup by text. A hit does not compare
// sql, so one KeptStatement must always be used with the same text.
SQLiteStatement* ZIDSqliteStore::keptStatement(KeptStatement& kept, const std::string& sql, Error* error) {
  // finalizeAndClearStatements empties the cache and takes a new cacheLife_, which leaves older
  // pointers dangling. A statement kept under life 7 is therefore fetched again once the store is
  // at life 8.
  if (kept.statement_ && kept.cacheLife_ == cacheLife_) return kept.statement_;
  // Cleared before the checks, so that a failure on the way out does not leave the stale pointer
  // behind. A null pointer also makes the next call try again.
  kept.statement_ = nullptr;
  if (refuse(sql.empty(), error, "Empty statement")) return nullptr;
  if (!checkOpen(error, "Execute statement failed. Database not open.")) return nullptr;
  kept.statement_ = cachedConstantStatement(sql, false, error);
  kept.cacheLife_ = cacheLife_;
  return kept.statement_;
}

// Runs a statement obtained from keptStatement, with whatever the caller has bound to it. No lease
// is involved, so the reset is done here.
bool ZIDSqliteStore::runKeptStatement(SQLiteStatement& statement, bool asLastWrite, Error* error) {
  if (!checkOpen(error, "Execute statement failed. Database not open.")) return false;
  // Filled only for a last write. The flag is then cleared when the method returns, whatever the
  // result.
  std::optional<RunningLastWrite> running;
  if (asLastWrite) running.emplace(lastWriteRunning_);
  bool ok = runToCompletion(statement, "execute statement", error);
  // Done after a failure too: SQLite refuses new bindings on a statement that has been stepped and
  // not reset.
  statement.reset();
  return ok;
}

// Counts the rows of the latest insert, update or delete on this connection, so it must be read
// before another write runs.
int64_t ZIDSqliteStore::lastChangeCount() const { return connection_.changes(); }

int64_t ZIDSqliteStore::lastInsertRowID() const { return connection_.lastInsertRowID(); }

bool ZIDSqliteStore::updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                                     const std::optional<Value>& columnValue, Error* error) {
  if (refuse(tableName.empty(), error, "Empty table name for update")) return false;
  if (refuse(columnName.empty(), error, "Empty column name for update")) return false;
  if (refuse(!columnValue, error, "Nil column value for update")) return false;
  if (!checkOpen(error, "Update record failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table") || !checkIdentifier(columnName, error, "column")) return false;
  // There is no WHERE, so every row of the table gets the value.
  return runQuery("UPDATE " + tableName + " SET " + columnName + "=?", {*columnValue}, "update all records value",
                  error);
}

// Adds value to the column in the rows that meet the condition. The condition goes into the text
// as given, with its values passed in parameterValues. A negative value decreases the column, and
// a row holding NULL stays NULL.
bool ZIDSqliteStore::increaseColumn(const std::string& column, int64_t value, const std::string& table,
                                    const std::string& condition, const std::vector<Value>& parameterValues,
                                    Error* error) {
  if (refuse(table.empty(), error, "Empty table name for increase column")) return false;
  if (refuse(column.empty(), error, "Empty column name for increase column")) return false;
  if (refuse(condition.empty(), error, "Empty condition for increase column")) return false;
  if (!checkOpen(error, "Increase column failed. Database not open.")) return false;
  auto info = columnInfoForTableWithName(table, error);
  if (!info) return false;
  // The name must match the table's column exactly, including case. This lookup takes the place of
  // checkIdentifier for the column.
  auto found = std::find_if(info->begin(), info->end(), [&](const auto& entry) { return entry.first == column; });
  if (refuse(found == info->end(), error, "Invalid column or table name")) return false;
  // The declared type is compared without regard to case: "integer" passes, but "INT" or "BIGINT"
  // does not.
  if (refuse(uppercased(found->second) != "INTEGER", error, "Column type is not integer.")) return false;
  // The amount is written into the text as digits instead of being bound, so the first placeholder
  // in the condition still takes the caller's first parameter. A value of -3 for column n gives "n
  // = n + -3".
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
  // Through the cache: the text holds only checked names and one parameter (a start deletes the
  // same user property's row several times over).
  return runQuery("DELETE FROM " + tableName + " WHERE " + columnName + "=?", {*columnValue}, "delete record", error);
}

// Returns the number of rows deleted. Zero means the statement ran and matched nothing, while an
// empty result means it was refused or failed.
std::optional<int64_t> ZIDSqliteStore::deleteRecordsFromTableWithName(const std::string& tableName,
                                                                      const std::string& condition,
                                                                      const std::vector<Value>& parameterValues,
                                                                      Error* error) {
  if (refuse(tableName.empty(), error, "Received empty table name for delete record")) return std::nullopt;
  // An empty condition is an error and not a request to empty the table, which has its own method,
  // deleteAllRecordsFromTableWithName.
  if (refuse(condition.empty(), error, "Received empty condition for delete record")) return std::nullopt;
  if (!checkOpen(error, "Delete records with condition failed. Database not open.")) return std::nullopt;
  if (!checkIdentifier(tableName, error, "table")) return std::nullopt;
  if (!runQuery("DELETE FROM " + tableName + " WHERE " + condition, parameterValues, "delete records with condition",
                error))
    return std::nullopt;
  // Read straight after the DELETE, before another write can replace the count.
  return lastChangeCount();
}

bool ZIDSqliteStore::deleteAllRecordsFromTableWithName(const std::string& tableName, Error* error) {
  if (refuse(tableName.empty(), error, "Received empty table name for delete all records")) return false;
  if (!checkOpen(error, "Delete all records failed. Database not open.")) return false;
  if (!checkIdentifier(tableName, error, "table")) return false;
  // Only the rows go; the table and its columns stay.
  return runQuery("DELETE FROM " + tableName, {}, "delete all records", error);
}
