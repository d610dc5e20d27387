// The store's transactions: exclusive and read transactions, group commits and their savepoints.
#include <cassert>
#include <sqlite3.h>
#include <string>

#include "platform/sqlite/SQLiteJournal.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

// The transaction statements are stepped from the cache rather than parsed for every transaction.
bool ZIDSqliteStore::runCachedControlStatement(const char* sql) {
  if (!isOpen()) return false;
  if (SQLiteStatement* recent = recentStatement(sql)) {
    StatementLease statement(recent);
    return runToCompletion(*statement, "", nullptr);
  }
  std::string text(sql);
  bool ok = runQuery(text, {}, "", nullptr);
  // Found by the caller's text from now on.
  auto cached = statementCache_.find(text);
  if (cached != statementCache_.end()) rememberStatement(sql, cached->first, &cached->second);
  return ok;
}

bool ZIDSqliteStore::beginTransaction() { return runCachedControlStatement("BEGIN EXCLUSIVE TRANSACTION"); }

bool ZIDSqliteStore::endTransaction() { return runCachedControlStatement("END TRANSACTION"); }

bool ZIDSqliteStore::rollbackTransaction() { return runCachedControlStatement("ROLLBACK"); }

bool ZIDSqliteStore::performTransactionWithError(Error* error, const TransactionBlock& block) {
  return performTransaction("BEGIN EXCLUSIVE TRANSACTION", error, block);
}

bool ZIDSqliteStore::performFirstTransactionWithError(Error* error, const TransactionBlock& block) {
  bool newFile = openedNewFile_ && isOpen() && !inTransaction_;
  openedNewFile_ = false;
  if (!newFile) return performTransactionWithError(error, block);
  std::string journal = SQLiteJournal::offForNewFile(connection_);
  bool committed = performTransactionWithError(error, block);
  if (!SQLiteJournal::restore(connection_, journal))
    ZIDMonitorLog(1, 34024, "Failed to restore the journal mode after a new file's first transaction");
  return committed;
}

bool ZIDSqliteStore::performReadTransactionWithError(Error* error, const TransactionBlock& block) {
  return performTransaction("BEGIN DEFERRED TRANSACTION", error, block);
}

bool ZIDSqliteStore::transactionRefused(bool hasBlock, bool nested, Error* error) const {
  // Every event's transaction passes: it is told so without a call for each check.
  if (hasBlock && isOpen() && !nested) return false;
  if (refuse(!hasBlock, error, "Received nil transaction block")) return true;
  if (!checkOpen(error, "Database not open")) return true;
  if (nested) {
    // An inner transaction would either fail at BEGIN or, worse, end the outer one early.
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Failed to begin transaction. Transactions do not nest.");
    return true;
  }
  return false;
}

bool ZIDSqliteStore::beginOrFail(const char* begin, Error* error) {
  beginMetLock_ = false;
  if (runCachedControlStatement(begin)) return true;
  // SQLITE_BUSY: another connection held the file past the busy timeout.
  beginMetLock_ = isOpen() && (connection_.errorCode() & 0xff) == SQLITE_BUSY;
  setDatabaseError(error, "begin transaction");
  if (error) error->mutableUserInfo().set(kLocalizedDescriptionKey, "Failed to begin transaction");
  return false;
}

bool ZIDSqliteStore::performTransaction(const char* begin, Error* error, const TransactionBlock& block) {
  // Inside a group, a transaction is a savepoint of the group's.
  bool savepoint = inGroup_ && !inSavepoint_;
  if (!savepoint) beginMetLock_ = false;
  if (transactionRefused(static_cast<bool>(block), !savepoint && inTransaction_, error)) return false;
  if (savepoint) return performSavepoint(error, block);
  if (!beginOrFail(begin, error)) return false;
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
    if (isOpen() && connection_.inTransaction() && !rollbackTransaction())
      ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    return false;
  }
  return true;
}

bool ZIDSqliteStore::performGroupTransactionWithError(Error* error, const std::function<void()>& block) {
  beginMetLock_ = false;
  if (transactionRefused(static_cast<bool>(block), inTransaction_, error)) return false;
  if (!beginOrFail("BEGIN EXCLUSIVE TRANSACTION", error)) return false;
  inTransaction_ = inGroup_ = true;
  groupLost_ = false;
  ++transactionSerial_;
  struct End {
    ZIDSqliteStore& store;
    ~End() { store.inTransaction_ = store.inGroup_ = store.inSavepoint_ = store.savepointTaken_ = false; }
  };
  try {
    End end{*this};
    block();
  } catch (...) {
    if (isOpen() && connection_.inTransaction() && !rollbackTransaction())
      ZIDMonitorLog(1, 34009, "Failed to rollback transaction after exception");
    throw;
  }
  if (!isOpen() || !connection_.inTransaction()) {
    // SQLite abandoned the transaction and a new one could not be begun.
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Transaction failed");
    return false;
  }
  if (!endTransaction()) {
    setDatabaseError(error, "end transaction");
    if (error) error->mutableUserInfo().set(kLocalizedDescriptionKey, "Failed to end transaction");
    if (connection_.inTransaction() && !rollbackTransaction())
      ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    forgetContents();
    return false;
  }
  return true;
}

void ZIDSqliteStore::abandonGroupTransaction() {
  if (!inGroup_ || inSavepoint_ || !isOpen()) return;
  if (connection_.inTransaction() && !runCachedControlStatement("ROLLBACK"))
    ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
  savepointTaken_ = false;
  rollbackSavepoint();  // the transaction is gone: the group goes on in a new one
}

bool ZIDSqliteStore::groupLostSinceLastCheck() {
  bool lost = groupLost_;
  groupLost_ = false;
  return lost;
}

bool ZIDSqliteStore::performSavepoint(Error* error, const TransactionBlock& block) {
  if (!connection_.inTransaction()) {
    // The group's transaction is gone: a new one.
    savepointTaken_ = false;
    rollbackSavepoint();
  }
  // The savepoint itself is taken by the first write (stepStatement).
  inSavepoint_ = true;
  savepointTaken_ = wroteWithoutSavepoint_ = false;
  struct End {
    ZIDSqliteStore& store;
    ~End() { store.inSavepoint_ = false; }
  };
  bool committed = false;
  try {
    End end{*this};
    committed = block();
  } catch (...) {
    rollbackSavepoint();
    throw;
  }
  // A last write that succeeded cannot be undone: the block answers true after it.
  assert(committed || !wroteWithoutSavepoint_);
  if (!committed) {
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Transaction failed");
    rollbackSavepoint();
    return false;
  }
  if ((savepointTaken_ && !runCachedControlStatement("RELEASE zid_write")) || !connection_.inTransaction()) {
    ZIDSetError(error, kZIDErrorCodeDatabaseFailure, "Failed to end transaction");
    rollbackSavepoint();
    return false;
  }
  savepointTaken_ = false;
  return true;
}

int ZIDSqliteStore::stepStatement(SQLiteStatement& statement) {
  if (inSavepoint_ && !savepointTaken_ && !statement.isReadOnly()) {
    // Nothing may follow a write run without the savepoint: it could not be undone with the rest.
    assert(!wroteWithoutSavepoint_);
    if (lastWriteRunning_) {
      // One that fails leaves nothing of itself behind.
      int result = statement.step();
      wroteWithoutSavepoint_ = result == SQLiteStatement::kDone || result == SQLiteStatement::kRow;
      return result;
    }
    if (!runCachedControlStatement("SAVEPOINT zid_write")) return SQLiteStatement::kError;
    savepointTaken_ = true;
  }
  return statement.step();
}

void ZIDSqliteStore::rollbackSavepoint() {
  // A savepoint undone does not reach the rollback hook: what is known of the tables is forgotten here.
  forgetContents();
  if (!isOpen()) return;
  if (connection_.inTransaction()) {
    // Without a savepoint the transaction wrote nothing that is still there.
    if (!savepointTaken_) return;
    savepointTaken_ = false;
    if (!runCachedControlStatement("ROLLBACK TO zid_write") || !runCachedControlStatement("RELEASE zid_write"))
      ZIDMonitorLog(1, 34011, "Failed to rollback transaction");
    if (connection_.inTransaction()) return;
  }
  savepointTaken_ = false;
  // SQLite abandoned the group's transaction: what the group committed so far is gone. The rest
  // of the group goes on in a new one.
  groupLost_ = true;
  ++transactionSerial_;
  if (!beginTransaction()) ZIDMonitorLog(1, 34023, "Failed to begin a transaction after the database abandoned one");
}
