// The store's statements: preparing, the statement cache, binding values and reading columns.
#include <cstring>
#include <sqlite3.h>

#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

// Turns SQL text into prepared statements, binds values to them, runs them and converts result
// columns into values. Query text is looked up first in recentStatements_, then in
// statementCache_, and is prepared only when both miss; the caller gets a lease that points at the
// cached statement or owns a one-off one. Parameters are bound before the lease is handed out, so
// an empty lease means that finding, preparing or binding failed. executeSQL bypasses both lookups
// and prepares its text for a single run.
bool ZIDSqliteStore::checkOpen(Error* error, const char* message) const {
  if (isOpen()) return true;
  ZIDSetError(error, kZIDErrorCodeOperationFailed, message);
  return false;
}

// Steps once, which is enough for a statement that yields no rows, since SQLite does all its work
// in that step. A statement that produces a row does not return SQLITE_DONE and so counts as
// failed here.
bool ZIDSqliteStore::runToCompletion(SQLiteStatement& statement, const char* operation, Error* error) {
  bool ok = stepStatement(statement) == SQLITE_DONE;
  if (!ok) setDatabaseError(error, operation);
  return ok;
}

bool ZIDSqliteStore::runQuery(const std::string& query, const std::vector<Value>& parameters, const char* operation,
                              Error* error) {
  StatementLease statement = statementForQueryParameterValues(query, parameters, error);
  // An empty lease stops here, before the dereference.
  return statement && runToCompletion(*statement, operation, error);
}

SQLiteStatement ZIDSqliteStore::prepareSQL(const std::string& sql, Error* error) {
  if (refuse(sql.empty(), error, "Received empty SQL string to prepare")) return {};
  if (!checkOpen(error, "Prepare SQL failed. Database not open.")) return {};
  // The persistent form is tried first and the plain form second; an error is reported only when
  // both fail.
  SQLiteStatement statement(connection_, sql, SQLiteStatement::kPersistent);
  if (statement.prepareCode() != SQLITE_OK) {
    statement = SQLiteStatement(connection_, sql);
    if (statement.prepareCode() != SQLITE_OK) {
      setDatabaseError(error, "prepare statement");
      return {};
    }
  }
  // An empty statement: the text held only blanks or comments, nothing to run.
  if (refuse(!statement.ok(), error, "Received empty SQL string to prepare")) return {};
  // SQLite compiles just the first statement of a text, so in "DELETE FROM a; DELETE FROM b" the
  // second would silently never run. Such text is refused whole.
  if (refuse(!statement.remainingSQL().empty(), error, "Query contained more than one SQL statement.")) return {};
  return statement;
}

ZIDSqliteStore::StatementLease ZIDSqliteStore::statementForQuery(const std::string& query, Error* error) {
  return statementForQueryParameterValues(query, {}, error);
}

// The address of the text picks the slot and is only a hint: the same memory may hold another
// query later, so size and bytes are compared with the cached key as well. Addresses 0x1000 and
// 0x1007 both shift to 0x200 and share a slot.
SQLiteStatement* ZIDSqliteStore::recentStatement(std::string_view sql) const {
  const RecentStatement& slot = recentStatements_[(reinterpret_cast<uintptr_t>(sql.data()) >> 3) % kRecentSlots];
  if (slot.text != sql.data() || !slot.key || slot.key->size() != sql.size()) return nullptr;
  return std::memcmp(slot.key->data(), sql.data(), sql.size()) == 0 ? slot.statement : nullptr;
}

// Overwrites whatever the slot held. The slot keeps pointers to the cache entry's own key and
// statement, not copies, so an entry must not go away while a slot still refers to it.
void ZIDSqliteStore::rememberStatement(std::string_view sql, const std::string& key, SQLiteStatement* statement) {
  recentStatements_[(reinterpret_cast<uintptr_t>(sql.data()) >> 3) % kRecentSlots] = {sql.data(), &key, statement};
}

ZIDSqliteStore::StatementLease
ZIDSqliteStore::statementForQueryParameterValues(const std::string& query, const std::vector<Value>& parameterValues,
                                                 Error* error) {
  StatementLease statement = leasedStatement(query, parameterValues.empty(), error);
  if (statement && !parameterValues.empty() && !bindValues(parameterValues, *statement, error)) return {};
  return statement;
}

ZIDSqliteStore::StatementLease ZIDSqliteStore::leasedStatement(const std::string& query, bool unboundRefused,
                                                               Error* error) {
  StatementLease statement;
  auto cached = statementCache_.end();
  if (SQLiteStatement* recent = recentStatement(query)) {
    statement = StatementLease(recent);
  } else if ((cached = statementCache_.find(query)) != statementCache_.end()) {
    // A text prepared by this method gets its slot here, on its second use, not when it is first
    // cached.
    rememberStatement(query, cached->first, &cached->second);
    statement = StatementLease(&cached->second);
  } else {
    if (!checkOpen(error, "Statement for query failed. Database not open.")) return {};
    // Any '?' in the text counts as a parameter, even one inside a quoted literal.
    bool hasParameters = query.find('?') != std::string::npos;
    if (refuse(hasParameters && unboundRefused, error, "Received empty parameters")) return {};
    SQLiteStatement prepared = prepareSQL(query, error);
    if (!prepared.ok()) return {};
    // Texts with literal conditions vary; keeping them would let the cache grow without end.
    if (hasParameters || !containsCaseInsensitive(query, "WHERE")) {
      statement = StatementLease(&statementCache_.emplace(query, std::move(prepared)).first->second);
    } else {
      statement = StatementLease(std::move(prepared));
    }
  }
  return statement;
}

// Unlike leasedStatement, this caches every text it prepares and fills the recent slot at once, so
// callers should pass only a fixed set of texts.
SQLiteStatement* ZIDSqliteStore::cachedConstantStatement(const std::string& sql, bool unboundRefused, Error* error) {
  // The caller's own text never varies: kept whatever it holds (a literal condition too).
  if (SQLiteStatement* found = recentStatement(sql)) return found;
  auto cached = statementCache_.find(sql);
  if (cached == statementCache_.end()) {
    bool hasParameters = sql.find('?') != std::string::npos;
    if (refuse(hasParameters && unboundRefused, error, "Received empty parameters")) return nullptr;
    SQLiteStatement prepared = prepareSQL(sql, error);
    if (!prepared.ok()) return nullptr;
    cached = statementCache_.emplace(sql, std::move(prepared)).first;
  }
  rememberStatement(sql, cached->first, &cached->second);
  return &cached->second;
}

ZIDSqliteStore::StatementLease ZIDSqliteStore::constantStatement(const std::string& sql,
                                                                 std::span<const Value> parameterValues, Error* error,
                                                                 bool borrowed) {
  SQLiteStatement* found = cachedConstantStatement(sql, parameterValues.empty(), error);
  if (!found) return {};
  StatementLease statement(found);
  if (!parameterValues.empty() && !bindValues(parameterValues, *statement, error, borrowed)) return {};
  return statement;
}

// The query must be the text the statement was cached under, because the entry is found by text
// and then matched by address. Resetting alone would leave the old bindings in place, so they are
// cleared separately.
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

bool ZIDSqliteStore::bindValue(const Value& value, int position, SQLiteStatement& statement, Error* error,
                               bool borrowed) {
  // Stays a mismatch for a type without a case below, so such a value fails without any call to
  // SQLite.
  int result = SQLITE_MISMATCH;
  const Value::Type type = value.type();
  switch (type) {
    case Value::Type::Data: result = statement.bindBlob(position, value.asData(), borrowed); break;
    case Value::Type::Real: result = statement.bindReal(position, value.doubleValue()); break;
    case Value::Type::Bool:
    case Value::Type::Integer:
      // SQLite integers are signed 64-bit, so a larger unsigned value keeps its bits and changes
      // its reading: 18446744073709551615 is stored as -1.
      result = statement.bindInteger(position, value.isUnsigned() ? static_cast<int64_t>(value.unsignedValue())
                                                                  : value.integerValue());
      break;
    case Value::Type::String: result = statement.bindText(position, value.asString(), borrowed); break;
    case Value::Type::Null: result = statement.bindNull(position); break;
    default: break;
  }
  if (result == SQLITE_OK) return true;
  // No SQLite call was made for these types, so the connection has no error to describe; the
  // message is built by hand and names the position.
  if (type == Value::Type::Date || type == Value::Type::Array || type == Value::Type::Dictionary ||
      type == Value::Type::Object) {
    ZIDSetErrorWithMonitorContext(error, kZIDErrorCodeDatabaseFailure,
                                  "Database operation \"bind values\" failed: value of unexpected type at position " +
                                      std::to_string(position),
                                  monitorContextForDatabaseOperation("bind values"));
  } else {
    setDatabaseError(error, "bind values");
  }
  return false;
}

bool ZIDSqliteStore::bindValues(std::span<const Value> values, SQLiteStatement& statement, Error* error,
                                bool borrowed) {
  if (refuse(!statement.ok(), error, "Failed to bind to NULL statement")) return false;
  // Every parameter bound anew replaces what it held: only parameters left out need clearing.
  if (values.size() < static_cast<size_t>(statement.parameterCount())) statement.clearBindings();
  bool ok = true;
  // SQL positions start at 1, so values[0] goes to position 1. bindValue stands before the && so
  // that the remaining values are still bound after a failure, while the result stays false.
  for (size_t i = 0; i < values.size(); ++i)
    ok = bindValue(values[i], static_cast<int>(i + 1), statement, error, borrowed) && ok;
  return ok;
}

// A stored NULL comes back as an empty Value; nullopt means that there was no statement or no
// known column type.
std::optional<Value> ZIDSqliteStore::valueAtColumn(int column, const SQLiteStatement& statement) {
  if (!statement.ok()) return std::nullopt;
  // The type is that of the value in the current row, not the column's declared one. It is asked
  // before the value is read, since a converting read leaves SQLite's reported type undefined.
  switch (statement.columnType(column)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(statement.integer(column)));
    case SQLITE_FLOAT: return Value(statement.real(column));
    case SQLITE_TEXT: return Value(statement.text(column));
    case SQLITE_BLOB: return Value(statement.blob(column));
    case SQLITE_NULL: return Value();
    default: return std::nullopt;
  }
}

// Suits statements run once, such as the CREATE, ALTER and DROP texts of the schema methods:
// nothing is added to the cache.
bool ZIDSqliteStore::executeSQL(const std::string& sql, Error* error) {
  if (refuse(sql.empty(), error, "Received empty SQL string to execute")) return false;
  if (!checkOpen(error, "Execute SQL failed. Database not open.")) return false;
  SQLiteStatement statement = prepareSQL(sql, error);
  if (!statement.ok()) return false;
  return executeSQLStatement(std::move(statement), error);
}

// Takes the statement over by value, so the caller cannot step it again afterwards.
bool ZIDSqliteStore::executeSQLStatement(SQLiteStatement statement, Error* error) {
  if (refuse(!statement.ok(), error, "Execute SQL statement failed. Statement is NULL.")) return false;
  if (!checkOpen(error, "Execute SQL statement failed. Database not open.")) return false;
  return runToCompletion(statement, "execute statement", error);
}
