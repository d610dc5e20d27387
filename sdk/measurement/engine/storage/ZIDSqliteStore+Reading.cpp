// The store's counting and reading: row counts, single numbers and records of a query.
#include <sqlite3.h>

#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

// Answers read queries on the store as counts, single numbers, one row or a list of records.
// Arguments and the open database are checked first, then a statement is leased, stepped and its
// columns turned into Values. The plain row counts run through the single-number path, while the
// paired count reads its two integers itself. An empty optional means no usable answer, and the
// error out-parameter usually tells why; a query for rows that matches nothing gives an empty
// container instead.
bool ZIDSqliteStore::checkCountedTable(const std::string& name, Error* error) const {
  return !refuse(name.empty(), error, "Received empty table name for row count") &&
         checkOpen(error, "Row count failed. Database not open.") && checkIdentifier(name, error, "table");
}

std::optional<int64_t> ZIDSqliteStore::rowCountForTableWithName(const std::string& name, Error* error) {
  return rowCountForTableWithNameColumnNameColumnValue(name, "", std::nullopt, error);
}

std::optional<int64_t>
ZIDSqliteStore::rowCountForTableWithNameColumnNameColumnValue(const std::string& name, const std::string& columnName,
                                                              const std::optional<Value>& columnValue, Error* error) {
  if (!checkCountedTable(name, error)) return std::nullopt;
  // SQLite can bind values but not table or column names, so the name is joined into the text and
  // has to pass checkIdentifier first.
  std::string query = "SELECT count(1) FROM " + name;
  std::vector<Value> parameters;
  // The condition needs both a column name and a value; with either one missing the whole table is
  // counted.
  if (!columnName.empty() && columnValue) {
    if (!checkIdentifier(columnName, error, "column")) return std::nullopt;
    query += " WHERE " + columnName + "=?";
    parameters.push_back(*columnValue);
  }
  auto number = numberForQuery(query, parameters, error);
  if (!number) return std::nullopt;
  return number->integerValue();
}

std::optional<std::pair<int64_t, int64_t>> ZIDSqliteStore::matchingAndTotalRowCounts(const std::string& name,
                                                                                     const std::string& columnName,
                                                                                     const Value& columnValue,
                                                                                     Error* error) {
  if (!checkCountedTable(name, error) || !checkIdentifier(columnName, error, "column")) return std::nullopt;
  // One statement yields both counts, so they describe the same state of the table even if another
  // connection writes in between. With 10 rows of which 3 match, the result is {3, 10}; an empty
  // table still yields a row, {0, 0}.
  StatementLease statement = statementForQueryParameterValues("SELECT (SELECT count(1) FROM " + name + " WHERE " +
                                                                  columnName + "=?), count(1) FROM " + name,
                                                              {columnValue}, error);
  if (!statement) return std::nullopt;
  if (stepStatement(*statement) != SQLITE_ROW || statement->columnType(0) != SQLITE_INTEGER ||
      statement->columnType(1) != SQLITE_INTEGER) {
    setDatabaseError(error, "query numeric result");
    return std::nullopt;
  }
  return std::pair<int64_t, int64_t>{statement->integer(0), statement->integer(1)};
}

std::optional<Value> ZIDSqliteStore::numberForQuery(const std::string& query, const std::vector<Value>& parameterValues,
                                                    Error* error) {
  if (refuse(query.empty(), error, "Received empty query to get numeric result")) return std::nullopt;
  if (!checkOpen(error, "Query numeric result failed. Database not open.")) return std::nullopt;
  StatementLease statement = statementForQueryParameterValues(query, parameterValues, error);
  return numberOfStatement(statement, error);
}

// Shared last step of both number queries; the caller keeps the lease. A statement that could not
// be leased returns without touching `error` here.
std::optional<Value> ZIDSqliteStore::numberOfStatement(StatementLease& statement, Error* error) {
  if (!statement) return std::nullopt;
  // A query without any row ends here as well, so it counts as a failure, unlike in the record
  // queries.
  if (stepStatement(*statement) != SQLITE_ROW) {
    setDatabaseError(error, "query numeric result");
    return std::nullopt;
  }
  auto value = valueAtColumn(0, *statement);
  if (value && value->isNumber()) return value;
  // SQL NULL, such as max() over no rows, gives nullopt without an error being set here, so a
  // caller must not take nullopt alone as proof of a failure.
  if (value && !value->isNull()) ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Found result that was not numeric");
  return std::nullopt;
}

// Differs from numberForQuery only in taking its statement from constantStatement.
std::optional<Value> ZIDSqliteStore::numberForConstantQuery(const std::string& query,
                                                            const std::vector<Value>& parameterValues, Error* error) {
  if (refuse(query.empty(), error, "Received empty query to get numeric result")) return std::nullopt;
  if (!checkOpen(error, "Query numeric result failed. Database not open.")) return std::nullopt;
  StatementLease statement = constantStatement(query, parameterValues, error);
  return numberOfStatement(statement, error);
}

// Has three outcomes: nullopt for a failure, an empty vector when no row matches, otherwise one
// Value per column. Rows after the first are never stepped to.
std::optional<std::vector<Value>> ZIDSqliteStore::firstRowForConstantQuery(const std::string& query,
                                                                           const std::vector<Value>& parameterValues,
                                                                           Error* error) {
  if (refuse(query.empty(), error, "Received empty query for records for query")) return std::nullopt;
  if (!checkOpen(error, "Query records failed. Database not open.")) return std::nullopt;
  StatementLease statement = constantStatement(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::vector<Value> row;
  int result = stepStatement(*statement);
  if (result == SQLITE_DONE) return row;
  if (result != SQLITE_ROW) {
    setDatabaseError(error, "records for query");
    return std::nullopt;
  }
  // A column that cannot be read becomes a null Value instead of being skipped, because callers
  // find columns by position: with the second of three unreadable, the third is still at index 2.
  for (int column = 0; column < statement->columnCount(); ++column)
    row.push_back(valueAtColumn(column, *statement).value_or(Value()));
  return row;
}

std::optional<std::vector<ZIDRecord>>
ZIDSqliteStore::recordsForQueryParameterValues(const std::string& query, const std::vector<Value>& parameterValues,
                                               Error* error) {
  // The filter accepts every row, so reading goes on until the statement is done or fails.
  return recordsForQueryParameterValuesWithFilter(query, parameterValues, error,
                                                  [](size_t, const ZIDRecord&) { return true; });
}

std::optional<std::vector<ZIDRecord>> ZIDSqliteStore::recordsForQueryParameterValuesWithFilter(
    const std::string& query, const std::vector<Value>& parameterValues, Error* error, const RecordFilter& filter) {
  if (refuse(query.empty(), error, "Received empty query for records for query")) return std::nullopt;
  if (refuse(!filter, error, "Received empty filter for selecting records")) return std::nullopt;
  if (!checkOpen(error, "Query records failed. Database not open.")) return std::nullopt;
  // Goes by the opening word alone, so a query that begins with WITH is refused even if it only
  // reads.
  if (refuse(!startsWithCaseInsensitive(query, "select"), error, "Received invalid select query")) return std::nullopt;
  StatementLease statement = statementForQueryParameterValues(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::vector<ZIDRecord> records;
  int result = stepStatement(*statement);
  if (result != SQLITE_ROW) {
    if (result != SQLITE_DONE) {
      // A failing step is a failure, not an empty answer.
      setDatabaseError(error, "records for query");
      return std::nullopt;
    }
    // No rows at all: returned before the loop, so the warning about filtered records below is not
    // logged.
    return records;
  }
  size_t index = 0;
  bool keptAny = false;
  int columnCount = statement->columnCount();
  while (result == SQLITE_ROW) {
    ZIDRecord record;
    for (int column = 0; column < columnCount; ++column) {
      const char* columnName = statement->columnNameText(column);
      if (!columnName) {
        ZIDMonitorLog(4, 34003, "Failed to get column name");
        // Only this column is dropped; the record is still offered to the filter, which must
        // therefore cope with missing keys.
        continue;
      }
      auto value = valueAtColumn(column, *statement);
      if (!value) {
        ZIDMonitorLog(4, 34004, "Value is nil for column", {columnName});
        continue;
      }
      record.set(columnName, std::move(*value));
    }
    // A refusal ends the reading rather than skipping one row: if the filter refuses index 1 of
    // three rows, only row 0 is returned and row 2 is never read. `index` thus equals the number
    // of records kept so far.
    if (!filter(index, record)) break;
    records.push_back(std::move(record));
    keptAny = true;
    ++index;
    result = stepStatement(*statement);
  }
  // Reached with nothing kept only when the filter refused the very first row.
  if (!keptAny) ZIDMonitorLog(4, 34005, "Database contains records that were all filtered out");
  // SQLITE_ROW is what a stop by the filter leaves behind and SQLITE_DONE is the normal end. Any
  // other result is a failure midway, and the records read so far are discarded so that a partial
  // list is not taken for a full one.
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    setDatabaseError(error, "records for query");
    return std::nullopt;
  }
  return records;
}
