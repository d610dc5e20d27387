// One connection to an SQLite database file: its open, its waits for other connections' locks, its
// hooks, its transactions and its errors. Every store over an SQLite file opens through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct sqlite3;

// Serialized: every call on the connection takes SQLite's own mutex, so that a connection reached
// from another thread by mistake does not corrupt itself. MultiThread: no mutex; the owner keeps
// the connection to one thread at a time.
enum class SQLiteThreading { Serialized, MultiThread };
struct SQLiteOpenOptions {
  SQLiteThreading threading = SQLiteThreading::Serialized;
  bool readOnly = false;
  bool create = true;  // a missing file is made (not with readOnly)
};

class SQLiteConnection {
 public:
  using Threading = SQLiteThreading;
  using OpenOptions = SQLiteOpenOptions;
  enum class TransactionKind { Deferred, Immediate, Exclusive };

  // The hooks take SQLite's own signatures and are handed to it as they are (the update hook runs
  // for every changed row); context is passed back unchanged.
  using UpdateHook = void (*)(void* context, int operation, const char* database, const char* table, long long rowID);
  using RollbackHook = void (*)(void* context);
  using Authorizer = int (*)(void* context, int action, const char* first, const char* second, const char* database,
                             const char* trigger);
  // Told of each pause taken while waiting for another connection's lock, before it is taken.
  using BusyWaitObserver = std::function<void(int pauseMilliseconds)>;

  SQLiteConnection() = default;
  // Closes what is still open; statements not yet finalized keep SQLite's handle until they are.
  ~SQLiteConnection();
  // The connection's address is handed to SQLite with its busy handler: it stays where it is.
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  // Opens the file (after closing what was open) and answers SQLite's code. On failure nothing stays
  // open, and errorCode() and errorMessage() tell why.
  int open(const std::string& path, const OpenOptions& options = {});
  bool isOpen() const { return db_ != nullptr; }
  // Closes the connection: SQLITE_OK, or the code of a close that statements still unfinalized kept
  // from finishing (the handle then goes once they are finalized). Closed afterwards either way.
  int close();

  // A statement that meets another connection's lock waits up to this long for it, pausing as
  // SQLite's own busy timeout does (short pauses first, then up to a tenth of a second each); an
  // observer is told of each pause. 0: no wait. Kept for the opens that follow.
  void setBusyTimeout(int milliseconds, BusyWaitObserver observer = nullptr);
  // Codes that tell the kind of failure (SQLITE_IOERR_WRITE...) rather than its class alone.
  void setExtendedResultCodes(bool on);

  // A null hook removes the one set.
  void setUpdateHook(UpdateHook hook, void* context);
  void setRollbackHook(RollbackHook hook, void* context);
  void setAuthorizer(Authorizer authorizer, void* context);

  // Runs every statement of sql; SQLite's code, with its message in errorMessage when that is given.
  int exec(const char* sql, std::string* errorMessage = nullptr);
  int begin(TransactionKind kind = TransactionKind::Deferred);
  int commit();
  int rollback();
  // Whether a transaction is open (SQLite has left autocommit).
  bool inTransaction() const;

  int64_t lastInsertRowID() const;
  // Rows changed by the latest statement, and by all of the connection's statements (triggers too).
  int64_t changes() const;
  int64_t totalChanges() const;
  // Whether the main database holds a table of that name, asked of the schema SQLite keeps in memory
  // (no statement); nullopt when the schema could not be read (see errorMessage()).
  std::optional<bool> tableExists(const std::string& name);

  // The latest failure: SQLite's code (extendedErrorCode() with its kind), and its message. After a
  // failed open, that open's.
  int errorCode() const;
  int extendedErrorCode() const;
  std::string errorMessage() const;

  // SQLite's handle, for the pieces of this library that work on it (statements, journal, images).
  sqlite3* handle() const { return db_; }

 private:
  void applyBusyTimeout();
  static int waitForLock(void* connection, int attempts);

  sqlite3* db_ = nullptr;
  int busyTimeoutMilliseconds_ = 0;
  BusyWaitObserver busyWaitObserver_;
  // A failed open's code and message (the handle is gone by then).
  int openErrorCode_ = 0;
  int openExtendedErrorCode_ = 0;
  std::string openErrorMessage_;
};
