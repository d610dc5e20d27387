// One prepared SQLite statement that finalizes itself: prepare, bind, step, read columns, reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class SQLiteConnection;

class SQLiteStatement {
 public:
  SQLiteStatement() = default;
  // Prepares the first statement of sql; ok() tells whether that worked, errorMessage() why not.
  // prepareFlags are sqlite3_prepare_v3's (SQLITE_PREPARE_PERSISTENT for a statement kept for reuse).
  SQLiteStatement(sqlite3* db, std::string_view sql, unsigned prepareFlags = 0);
  SQLiteStatement(const SQLiteConnection& connection, std::string_view sql, unsigned prepareFlags = 0);
  ~SQLiteStatement();
  SQLiteStatement(SQLiteStatement&& other) noexcept;
  SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  // A statement was made: false when preparing failed and when sql held only blanks or comments.
  bool ok() const { return stmt_ != nullptr; }
  // What preparing returned (SQLITE_OK when a statement, or nothing at all, was prepared).
  int prepareCode() const { return prepareCode_; }
  // The text after the first statement with its leading blanks skipped: empty when sql held one statement.
  const std::string& remainingSQL() const { return remaining_; }
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* database() const { return db_; }

  // Parameters count from 1; each returns SQLite's result code. An empty blob binds a zero-length
  // blob, not NULL. Text and blobs are copied, unless borrowed: then the caller keeps the bytes as
  // they are until the statement has been reset and its bindings cleared.
  int bindInteger(int index, int64_t value);
  int bindReal(int index, double value);
  int bindText(int index, std::string_view text, bool borrowed = false);
  int bindBlob(int index, const void* bytes, size_t size, bool borrowed = false);
  int bindBlob(int index, const std::vector<uint8_t>& bytes, bool borrowed = false) {
    return bindBlob(index, bytes.data(), bytes.size(), borrowed);
  }
  int bindNull(int index);
  int parameterCount() const;
  int clearBindings();
  // Whether running it leaves the database as it is (false without a statement).
  bool isReadOnly() const;

  // SQLITE_ROW, SQLITE_DONE or an error code (SQLITE_MISUSE without a statement).
  int step();
  // Runs a statement that returns no rows: true when it finished.
  bool run() { return step() == kDone; }
  // Back to the start, bindings kept; returns the code of the last step when that failed.
  int reset();

  // Columns of the current row count from 0.
  int columnCount() const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int columnType(int column) const;
  bool isNull(int column) const;
  std::string columnName(int column) const;
  // The name as SQLite keeps it until the statement is prepared again; nullptr when it has none.
  const char* columnNameText(int column) const;
  int64_t integer(int column) const;
  double real(int column) const;
  // NULL reads as "" and an empty blob.
  std::string text(int column) const;
  std::vector<uint8_t> blob(int column) const;

  // The connection's latest error message (sqlite3_errmsg) and extended code.
  std::string errorMessage() const;
  int errorCode() const;

  static constexpr int kOk = 0;               // SQLITE_OK
  static constexpr int kError = 1;            // SQLITE_ERROR
  static constexpr int kMisuse = 21;          // SQLITE_MISUSE
  static constexpr int kRow = 100;            // SQLITE_ROW
  static constexpr int kDone = 101;           // SQLITE_DONE
  static constexpr unsigned kPersistent = 1;  // SQLITE_PREPARE_PERSISTENT
  // Storage classes columnType() answers.
  static constexpr int kInteger = 1;  // SQLITE_INTEGER
  static constexpr int kNull = 5;     // SQLITE_NULL

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int prepareCode_ = 0;
  std::string remaining_;
};
