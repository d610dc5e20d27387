// The connection over SQLite's C interface.
#include "platform/sqlite/SQLiteConnection.h"

#include <algorithm>
#include <sqlite3.h>
#include <string_view>

SQLiteConnection::~SQLiteConnection() {
  if (db_) sqlite3_close_v2(db_);
}

int SQLiteConnection::open(const std::string& path, const OpenOptions& options) {
  close();
  openErrorCode_ = openExtendedErrorCode_ = SQLITE_OK;
  openErrorMessage_.clear();
  int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // SQLite takes the create flag only together with read-write, so readOnly wins when both options
  // are set.
  if (options.create && !options.readOnly) flags |= SQLITE_OPEN_CREATE;
  flags |= options.threading == Threading::Serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (result == SQLITE_OK) {
    db_ = db;
    // A busy handler belongs to one handle, so the timeout kept from earlier calls is installed
    // again on each new one.
    applyBusyTimeout();
    return result;
  }
  // SQLite hands back a handle that holds the failure's message (none when it had no memory for one).
  openErrorCode_ = db ? sqlite3_errcode(db) : result;
  openExtendedErrorCode_ = db ? sqlite3_extended_errcode(db) : result;
  // Copied while the handle lives: sqlite3_errmsg points into memory that the close below
  // releases.
  openErrorMessage_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
  sqlite3_close_v2(db);
  return result;
}

int SQLiteConnection::close() {
  if (!db_) return SQLITE_OK;
  // Plain sqlite3_close comes first because it reports SQLITE_BUSY for unfinalized statements and
  // leaves the handle open; sqlite3_close_v2 would answer SQLITE_OK and hide them.
  int result = sqlite3_close(db_);
  // Statements still unfinalized keep it open: it goes once they are finalized.
  if (result != SQLITE_OK) sqlite3_close_v2(db_);
  db_ = nullptr;
  return result;
}

void SQLiteConnection::setBusyTimeout(int milliseconds, BusyWaitObserver observer) {
  busyTimeoutMilliseconds_ = std::max(milliseconds, 0);
  busyWaitObserver_ = std::move(observer);
  applyBusyTimeout();
}

// A handle has a single busy handler, and sqlite3_busy_timeout installs one too, so either branch
// replaces what the other set; a timeout of 0 removes it.
void SQLiteConnection::applyBusyTimeout() {
  if (!db_) return;
  if (busyWaitObserver_ && busyTimeoutMilliseconds_ > 0)
    sqlite3_busy_handler(db_, &SQLiteConnection::waitForLock, this);
  else sqlite3_busy_timeout(db_, busyTimeoutMilliseconds_);
}

// SQLite calls this with the number of earlier calls for the same lock. Returning 1 makes it try
// again; 0 makes the statement fail with SQLITE_BUSY.
int SQLiteConnection::waitForLock(void* context, int attempts) {
  auto* connection = static_cast<SQLiteConnection*>(context);
  const int timeout = connection->busyTimeoutMilliseconds_;
  // The pauses of SQLite's own busy timeout: short at first, then up to a tenth of a second.
  static constexpr int kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kCount = int(sizeof kPauses / sizeof kPauses[0]);
  int waited = 0;
  // The time waited is rebuilt from attempts, so nothing is stored between calls. With a timeout
  // of 60, six pauses add up to 53, the seventh is cut from 25 to 7, and the next call finds 78
  // and gives up.
  for (int i = 0; i < std::min(attempts, kCount); ++i) waited += kPauses[i];
  if (attempts >= kCount) waited += (attempts - kCount) * kPauses[kCount - 1];
  if (waited >= timeout) return 0;
  const int pause = std::min(kPauses[std::min(attempts, kCount - 1)], timeout - waited);
  if (connection->busyWaitObserver_) connection->busyWaitObserver_(pause);
  sqlite3_sleep(pause);
  return 1;
}

// Unlike the busy timeout, this setting and the hooks below are not remembered: without a handle
// the call does nothing, and after a reopen they must be set again.
void SQLiteConnection::setExtendedResultCodes(bool on) {
  if (db_) sqlite3_extended_result_codes(db_, on ? 1 : 0);
}

void SQLiteConnection::setUpdateHook(UpdateHook hook, void* context) {
  if (db_) sqlite3_update_hook(db_, hook, context);
}

void SQLiteConnection::setRollbackHook(RollbackHook hook, void* context) {
  if (db_) sqlite3_rollback_hook(db_, hook, context);
}

void SQLiteConnection::setAuthorizer(Authorizer authorizer, void* context) {
  if (db_) sqlite3_set_authorizer(db_, authorizer, context);
}

int SQLiteConnection::exec(const char* sql, std::string* errorMessage) {
  if (!db_) {
    if (errorMessage) *errorMessage = "no database";
    return SQLITE_MISUSE;
  }
  char* message = nullptr;
  int result = sqlite3_exec(db_, sql, nullptr, nullptr, errorMessage ? &message : nullptr);
  // Success empties the caller's string, so no text from an earlier failure remains.
  if (errorMessage) *errorMessage = message ? message : (result == SQLITE_OK ? "" : sqlite3_errstr(result));
  sqlite3_free(message);
  return result;
}

int SQLiteConnection::begin(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::Immediate: return exec("BEGIN IMMEDIATE");
    case TransactionKind::Exclusive: return exec("BEGIN EXCLUSIVE");
    case TransactionKind::Deferred: break;
  }
  return exec("BEGIN");
}

int SQLiteConnection::commit() { return exec("COMMIT"); }

int SQLiteConnection::rollback() { return exec("ROLLBACK"); }

// Asked of SQLite rather than tracked here, since some errors make it roll back by itself.
bool SQLiteConnection::inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

int64_t SQLiteConnection::lastInsertRowID() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int64_t SQLiteConnection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

int64_t SQLiteConnection::totalChanges() const { return db_ ? sqlite3_total_changes64(db_) : 0; }

std::optional<bool> SQLiteConnection::tableExists(const std::string& name) {
  if (!db_) return std::nullopt;
  int result =
      sqlite3_table_column_metadata(db_, "main", name.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (result == SQLITE_OK) return true;
  // SQLITE_ERROR alone does not prove absence, so the message decides. A view gives the same
  // message and so answers false.
  if (result == SQLITE_ERROR && std::string_view(sqlite3_errmsg(db_)).starts_with("no such table")) return false;
  return std::nullopt;
}

int SQLiteConnection::errorCode() const { return db_ ? sqlite3_errcode(db_) : openErrorCode_; }

int SQLiteConnection::extendedErrorCode() const { return db_ ? sqlite3_extended_errcode(db_) : openExtendedErrorCode_; }

// After a successful open and a close the kept code is SQLITE_OK, so the answer is "no database".
std::string SQLiteConnection::errorMessage() const {
  if (db_) return sqlite3_errmsg(db_);
  return openErrorCode_ != SQLITE_OK ? openErrorMessage_ : "no database";
}
