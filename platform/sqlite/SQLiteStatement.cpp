// The statement wrapper over SQLite's C interface.
#include "platform/sqlite/SQLiteStatement.h"

#include <cctype>
#include <sqlite3.h>
#include <utility>

#include "platform/sqlite/SQLiteConnection.h"

static_assert(SQLiteStatement::kOk == SQLITE_OK && SQLiteStatement::kError == SQLITE_ERROR);
static_assert(SQLiteStatement::kRow == SQLITE_ROW && SQLiteStatement::kDone == SQLITE_DONE);
static_assert(SQLiteStatement::kPersistent == SQLITE_PREPARE_PERSISTENT && SQLiteStatement::kMisuse == SQLITE_MISUSE);
static_assert(SQLiteStatement::kInteger == SQLITE_INTEGER && SQLiteStatement::kNull == SQLITE_NULL);

namespace {
// A zero-length blob needs a non-null pointer, else SQLite binds NULL.
constexpr uint8_t kEmptyBlob[1] = {0};
}  // namespace

SQLiteStatement::SQLiteStatement(sqlite3* db, std::string_view sql, unsigned prepareFlags) : db_(db) {
  if (!db) {
    prepareCode_ = SQLITE_MISUSE;
    return;
  }
  const char* tail = nullptr;
  prepareCode_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), prepareFlags, &stmt_, &tail);
  if (prepareCode_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return;
  }
  if (tail) {
    const char* end = sql.data() + sql.size();
    while (tail < end && std::isspace(static_cast<unsigned char>(*tail))) ++tail;
    remaining_.assign(tail, end);
  }
}

SQLiteStatement::SQLiteStatement(const SQLiteConnection& connection, std::string_view sql, unsigned prepareFlags)
    : SQLiteStatement(connection.handle(), sql, prepareFlags) {}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(stmt_); }

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept { *this = std::move(other); }

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
  if (this == &other) return *this;
  sqlite3_finalize(stmt_);
  db_ = std::exchange(other.db_, nullptr);
  stmt_ = std::exchange(other.stmt_, nullptr);
  prepareCode_ = std::exchange(other.prepareCode_, 0);
  remaining_ = std::exchange(other.remaining_, std::string());
  return *this;
}

int SQLiteStatement::bindInteger(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }

int SQLiteStatement::bindReal(int index, double value) { return sqlite3_bind_double(stmt_, index, value); }

int SQLiteStatement::bindText(int index, std::string_view text, bool borrowed) {
  return sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(),
                             borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
}

int SQLiteStatement::bindBlob(int index, const void* bytes, size_t size, bool borrowed) {
  return sqlite3_bind_blob64(stmt_, index, size == 0 || !bytes ? kEmptyBlob : bytes, size,
                             borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT);
}

int SQLiteStatement::bindNull(int index) { return sqlite3_bind_null(stmt_, index); }

int SQLiteStatement::parameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

int SQLiteStatement::clearBindings() { return stmt_ ? sqlite3_clear_bindings(stmt_) : SQLITE_MISUSE; }

bool SQLiteStatement::isReadOnly() const { return stmt_ && sqlite3_stmt_readonly(stmt_); }

int SQLiteStatement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

int SQLiteStatement::reset() { return stmt_ ? sqlite3_reset(stmt_) : SQLITE_MISUSE; }

int SQLiteStatement::columnCount() const { return sqlite3_column_count(stmt_); }

int SQLiteStatement::columnType(int column) const { return stmt_ ? sqlite3_column_type(stmt_, column) : SQLITE_NULL; }

bool SQLiteStatement::isNull(int column) const { return columnType(column) == SQLITE_NULL; }

std::string SQLiteStatement::columnName(int column) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, column) : nullptr;
  return name ? std::string(name) : std::string();
}

const char* SQLiteStatement::columnNameText(int column) const {
  return stmt_ ? sqlite3_column_name(stmt_, column) : nullptr;
}

int64_t SQLiteStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double SQLiteStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string SQLiteStatement::text(int column) const {
  if (!stmt_) return std::string();
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::vector<uint8_t> SQLiteStatement::blob(int column) const {
  if (!stmt_) return {};
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return bytes && size > 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

std::string SQLiteStatement::errorMessage() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

int SQLiteStatement::errorCode() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }
