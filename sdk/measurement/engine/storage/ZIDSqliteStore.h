// The measurement SDK's table layer over one SQLite database file: tables created, validated and
// migrated from column descriptions, record operations with bound values, cached prepared
// statements and exclusive transactions. It takes no lock: its owner calls it from one serial queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/sqlite/SQLiteConnection.h"
#include "platform/sqlite/SQLiteFileImage.h"
#include "platform/sqlite/SQLiteStatement.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStoreSupport.h"

// One column: its name and its declaration ("timestamp", "INTEGER NOT NULL"). The name
// kZIDPrimaryKeyColumnName marks a table constraint whose declaration is the key column list.
using ZIDColumnDescription = std::pair<std::string, std::string>;
using ZIDColumnInfo = std::vector<ZIDColumnDescription>;
// Column name -> new declaration, for columns whose declaration changed.
using ZIDModifyColumnInfo = std::vector<std::pair<std::string, std::string>>;
// Column name -> the ALTER TABLE statement that adds it.
using ZIDAddOnColumns = std::vector<std::pair<std::string, std::string>>;
// A row: column name -> value (string, number, data or null).
using ZIDRecord = Value::Dictionary;

inline constexpr const char* kZIDPrimaryKeyColumnName = "PRIMARY KEY";

// How long a statement waits for a lock that another connection holds on the file.
inline constexpr int kZIDSqliteBusyTimeoutMilliseconds = 5000;

class ZIDSqliteStore : private ZIDSqliteStoreSupport {
 public:
  using TransactionBlock = std::function<bool()>;
  // Called with the row index (from 0) and the row; returns whether to keep the row and go on.
  using RecordFilter = std::function<bool(size_t index, const ZIDRecord& record)>;

  // Opens (creating when missing) and checks the database; a file that cannot be opened or fails
  // its integrity check is deleted and made anew once. nullptr with error when that fails too. A
  // missing file is made from the image when one is given (what its owner would make of an empty
  // file by SQL, so that it need not), or else empty.
  static std::shared_ptr<ZIDSqliteStore> create(const std::string& databasePath, Error* error,
                                                const SQLiteFileImage* newFileImage = nullptr);
  ~ZIDSqliteStore();
  ZIDSqliteStore(const ZIDSqliteStore&) = delete;
  ZIDSqliteStore& operator=(const ZIDSqliteStore&) = delete;

  SQLiteConnection& connection() { return connection_; }
  const SQLiteConnection& connection() const { return connection_; }
  const std::string& databasePath() const { return databasePath_; }
  // The seconds this process's stores have spent, since it started, waiting for locks that other
  // connections held on their files (a wait under way counts as far as its current pause goes):
  // time in which the writer stood still through no slowness of its own. Any thread.
  static double secondsWaitedForOtherConnections();

  bool closeAndDeleteDatabase();

  // Schema. Table and column names are spliced into SQL: they must be plain identifiers.
  bool ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(const std::string& name, const ZIDColumnInfo& elementary,
                                                              const ZIDColumnInfo& addOn, Error* error);
  bool ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(const std::string& name,
                                                                              const ZIDColumnInfo& elementary,
                                                                              const ZIDColumnInfo& addOn,
                                                                              const ZIDModifyColumnInfo& modify,
                                                                              Error* error);
  bool ensureSchemaOfTableWithName(const std::string& name, const ZIDColumnInfo& elementary, const ZIDColumnInfo& addOn,
                                   Error* error);
  bool ensureTableWithNameCreateSQLRequiredColumnNamesAddOnColumns(const std::string& name,
                                                                   const std::string& createSQL,
                                                                   const std::vector<std::string>& requiredColumnNames,
                                                                   const ZIDAddOnColumns& addOnColumns, Error* error);
  std::optional<bool> validateTableWithName(const std::string& name,
                                            const std::vector<std::string>& requiredColumnNames,
                                            const ZIDAddOnColumns& addOnColumns, Error* error);
  bool dropTableWithName(const std::string& name, Error* error);
  bool renameTable(const std::string& oldName, const std::string& newName, Error* error);
  bool copyContentsFromTable(const std::string& source, const std::string& destination, Error* error);
  bool createEmptyTable(const std::string& newTable, const std::string& source, Error* error);
  std::optional<bool> tableExists(const std::string& name, Error* error);
  std::optional<std::vector<std::string>> columnsForTableWithName(const std::string& name, Error* error);
  // Column name -> declared type.
  std::optional<std::vector<std::pair<std::string, std::string>>> columnInfoForTableWithName(const std::string& name,
                                                                                             Error* error);

  // Counting and reading. A nullopt column value stands for "no value"; Value() is SQL NULL.
  std::optional<int64_t> rowCountForTableWithName(const std::string& name, Error* error);
  std::optional<int64_t> rowCountForTableWithNameColumnNameColumnValue(const std::string& name,
                                                                       const std::string& columnName,
                                                                       const std::optional<Value>& columnValue,
                                                                       Error* error);
  // The rows whose column equals the value and all rows of the table, counted by one statement.
  std::optional<std::pair<int64_t, int64_t>> matchingAndTotalRowCounts(const std::string& name,
                                                                       const std::string& columnName,
                                                                       const Value& columnValue, Error* error);
  // Column 0 of the first row; nullopt without error when it is NULL.
  std::optional<Value> numberForQuery(const std::string& query, const std::vector<Value>& parameterValues,
                                      Error* error);
  // As numberForQuery, for a text that is a constant of the caller even when its conditions are
  // literal: its statement is kept in the cache like texts with placeholders.
  std::optional<Value> numberForConstantQuery(const std::string& query, const std::vector<Value>& parameterValues,
                                              Error* error);
  // The values of the first row a constant query answers, by column (none when it answered no row),
  // without making a record of them.
  std::optional<std::vector<Value>> firstRowForConstantQuery(const std::string& query,
                                                             const std::vector<Value>& parameterValues, Error* error);
  std::optional<std::vector<ZIDRecord>>
  recordsForQueryParameterValues(const std::string& query, const std::vector<Value>& parameterValues, Error* error);
  std::optional<std::vector<ZIDRecord>>
  recordsForQueryParameterValuesWithFilter(const std::string& query, const std::vector<Value>& parameterValues,
                                           Error* error, const RecordFilter& filter);

  // Writing.
  bool upsertRecord(const ZIDRecord& record, const std::string& tableName, Error* error);
  bool updateRecord(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                    const std::optional<Value>& columnValue, Error* error);
  bool updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                       const std::optional<Value>& columnValue, Error* error);
  // Adds value to an INTEGER column in the rows matching condition (our own SQL text, with "?"
  // for the bound parameters).
  bool increaseColumn(const std::string& column, int64_t value, const std::string& table, const std::string& condition,
                      const std::vector<Value>& parameterValues, Error* error);
  bool deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                     const std::optional<Value>& columnValue, Error* error);
  // The number of rows deleted.
  std::optional<int64_t> deleteRecordsFromTableWithName(const std::string& tableName, const std::string& condition,
                                                        const std::vector<Value>& parameterValues, Error* error);
  bool deleteAllRecordsFromTableWithName(const std::string& tableName, Error* error);
  // Runs one of the caller's constant statements (its text carries no outside value; values are
  // bound) through the statement cache.
  bool runConstantStatement(const std::string& sql, const std::vector<Value>& parameterValues, Error* error);
  // The same over values the caller keeps (an array on its stack): nothing is copied to bind them.
  bool runConstantStatement(const std::string& sql, std::span<const Value> parameterValues, Error* error);
  // The same as the last write of a transaction inside a group, which commits as soon as the
  // statement succeeds: when nothing was written before it in that transaction, it runs without
  // the savepoint, as a statement that fails leaves nothing of itself behind.
  bool runConstantStatementAsLastWrite(const std::string& sql, std::span<const Value> parameterValues, Error* error);
  // A statement of the caller's own constant text that the caller keeps for its next use (one run
  // for every event): found by the text once, then handed back without a look-up until the cache
  // is emptied (the store closed), when it is found again.
  class KeptStatement {
   public:
    // Changes whenever keptStatement prepares the statement anew (with nothing bound).
    uint64_t life() const { return cacheLife_; }

   private:
    friend class ZIDSqliteStore;
    SQLiteStatement* statement_ = nullptr;  // owned by the cache
    uint64_t cacheLife_ = 0;
  };
  // The kept statement, ready for binding: the caller binds every one of its parameters before
  // each run (what an earlier run bound is not cleared; borrowed bytes need only last until the
  // run). nullptr with error when it cannot be prepared or the database is not open.
  SQLiteStatement* keptStatement(KeptStatement& kept, const std::string& sql, Error* error);
  // Runs the statement keptStatement answered to its end and resets it; asLastWrite as in
  // runConstantStatementAsLastWrite.
  bool runKeptStatement(SQLiteStatement& statement, bool asLastWrite, Error* error);
  // Rows changed by the last INSERT, UPDATE or DELETE that completed on this connection.
  int64_t lastChangeCount() const;
  // The rowid of the row that the connection's last successful insert made.
  int64_t lastInsertRowID() const;

  // Runs block inside one exclusive transaction: committed when it answers true, rolled back when
  // it answers false or throws (the exception goes on to the caller). Transactions never nest: a
  // call from inside the block is refused, except inside a group transaction (below).
  bool performTransactionWithError(Error* error, const TransactionBlock& block);
  // The same for the first transaction of this open. When the open made the file, it runs without a
  // rollback journal: there is nothing in the file to roll back to, and the commit syncs the file
  // once instead of the journal, its folder and the file again. A file left half written by a kill
  // fails the check of the next open and is made again; one whose transaction failed has had
  // nothing written to it (SQLiteJournal keeps every page in the cache until the commit).
  bool performFirstTransactionWithError(Error* error, const TransactionBlock& block);
  // A group commit: runs block inside one exclusive transaction in which each transaction that
  // block performs is a savepoint, committed or rolled back on its own as above (they still do not
  // nest within each other), and everything they committed reaches the file together when block
  // returns. A transaction's savepoint is taken before its first write: one that only reads takes
  // none. Answers whether that final commit succeeded. When SQLite abandons the whole
  // transaction (it may, on a full disk or an I/O error), what the group committed so far is lost:
  // the group goes on in a new transaction and groupLostSinceLastCheck() tells it once.
  bool performGroupTransactionWithError(Error* error, const std::function<void()>& block);
  bool isInGroupTransaction() const { return inGroup_; }
  bool groupLostSinceLastCheck();
  // Inside a group, outside its transactions: undoes what the group committed so far, as SQLite
  // does when it abandons the group's transaction, and the group goes on in a new one
  // (groupLostSinceLastCheck then tells it once).
  void abandonGroupTransaction();
  // The same with a deferred transaction, for a series of reads: they share one read lock (and
  // one look at the file) instead of taking it for each statement, and see one state of the file.
  bool performReadTransactionWithError(Error* error, const TransactionBlock& block);
  bool beginTransaction();
  bool endTransaction();
  bool rollbackTransaction();
  bool isInTransaction() const { return inTransaction_; }
  // Whether the last transaction that could not begin met another connection's lock on the file,
  // held past the busy timeout (a retry may find it free), rather than failing for good.
  bool lastBeginMetAnotherConnectionsLock() const { return beginMetLock_; }
  // Operations that failed because the file could not be written or read as asked (a full disk,
  // an I/O error, a lock, no memory), so far: a caller compares the count before and after a write
  // to tell such a failure from a write its block refused.
  uint64_t storageFailures() const { return storageFailures_; }
  // How long a statement waits for another connection's lock before it fails with it (by default
  // kZIDSqliteBusyTimeoutMilliseconds). Kept for the opens that follow.
  void setBusyTimeout(int milliseconds);
  // Changes whenever a transaction begins, including the one a group goes on in after SQLite
  // abandoned the group's first: what was written under an unchanged serial is still in the file.
  uint64_t transactionSerial() const { return transactionSerial_; }

  // A statement lent for one use: one of the cache, or one made for this use alone. When the lease
  // ends it is cleaned up: a cached statement is reset and its bindings cleared, another finalized.
  class StatementLease {
   public:
    StatementLease() = default;
    explicit StatementLease(SQLiteStatement* cached) : cached_(cached) {}
    explicit StatementLease(SQLiteStatement&& own) : own_(std::move(own)) {}
    ~StatementLease() { release(); }
    // A cached statement's lease holds no statement of its own: its moves and end leave own_ as it
    // is (each would otherwise move an empty statement, text included, every time a lease is handed on).
    StatementLease(StatementLease&& other) noexcept : cached_(std::exchange(other.cached_, nullptr)) {
      if (other.own_.ok()) own_ = std::move(other.own_);
    }
    StatementLease& operator=(StatementLease&& other) noexcept {
      if (this != &other) {
        release();
        cached_ = std::exchange(other.cached_, nullptr);
        if (other.own_.ok()) own_ = std::move(other.own_);
      }
      return *this;
    }
    explicit operator bool() const { return cached_ || own_.ok(); }
    SQLiteStatement& operator*() { return cached_ ? *cached_ : own_; }
    SQLiteStatement* operator->() { return &**this; }
    bool isCached() const { return cached_ != nullptr; }

   private:
    void release() {
      if (cached_) {
        cached_->reset();
        cached_->clearBindings();
        cached_ = nullptr;
      }
      if (own_.ok()) own_ = SQLiteStatement();
    }
    SQLiteStatement* cached_ = nullptr;  // owned by the cache
    SQLiteStatement own_;
  };

  // Statements, for owners that run their own SQL.
  StatementLease statementForQuery(const std::string& query, Error* error);
  StatementLease statementForQueryParameterValues(const std::string& query, const std::vector<Value>& parameterValues,
                                                  Error* error);
  // A statement from prepareSQL is handed back here after its last step: reset when it is the cached
  // statement of query, else finalized (empty afterwards).
  void cleanUpStatement(SQLiteStatement& statement, const std::string& query);
  // A new statement, not cached; an empty one (ok() false) with error when preparing failed.
  SQLiteStatement prepareSQL(const std::string& sql, Error* error);
  bool executeSQL(const std::string& sql, Error* error);
  // Steps once; the statement is finalized when the call returns.
  bool executeSQLStatement(SQLiteStatement statement, Error* error);
  // Borrowed: the values' text and bytes are not copied, so they must outlive the statement's use
  // (a lease's end clears the bindings).
  bool bindValues(std::span<const Value> values, SQLiteStatement& statement, Error* error, bool borrowed = false);
  // nullopt for an empty statement or a column of unknown type.
  std::optional<Value> valueAtColumn(int column, const SQLiteStatement& statement);
  SQLiteStatement upsertStatementForRecord(const ZIDRecord& record, const std::string& tableName, Error* error);
  SQLiteStatement updateStatementForRecord(const ZIDRecord& record, const std::string& tableName,
                                           const std::string& columnName, const Value& columnValue, Error* error);

  // Row count of one table, kept in memory once a caller has counted it, so that later callers
  // need not count again. Inserts and deletes through this connection keep it (an insert that may
  // have replaced a row, an update, a rollback, a schema change of the table or a commit by another
  // connection make it unknown again, and the caller counts anew). Deleting every row of the table
  // goes row by row so that the count sees it. Only callers that write the table as single-row
  // inserts or whole-statement deletes should rely on it.
  void trackRowCountOfTable(const std::string& tableName);
  // nullopt when unknown. Read it inside a transaction: outside one, another connection may commit
  // between the answer and its use.
  std::optional<int64_t> trackedRowCount();
  // The lowest and highest rowid when the tracked rows are known to be every rowid between them
  // (rows inserted at the top and deleted from the bottom keep it known); nullopt otherwise, or
  // when the count is unknown. An empty table has no range.
  struct RowIDRange {
    int64_t lowest = 0;
    int64_t highest = 0;
  };
  std::optional<RowIDRange> trackedRowIDRange();
  // The table holds count rows and none with a rowid above maxRowID; with minRowID, none below it
  // either.
  void setTrackedRowCount(int64_t count, int64_t maxRowID, std::optional<int64_t> minRowID = std::nullopt);
  // Runs a statement of the caller's constant text that deletes rows of the tracked table, without
  // the hooks hearing of each row: the count, the range and the table's version follow from the
  // rows it deleted, as if each had been heard of (a trim of a thousand rows spares as many calls).
  // lowestKept: no row below it is left (nullopt when that is not known). A statement that changed
  // rows other than its own (a trigger's) or failed makes every table's contents unknown. The
  // number of rows deleted; nullopt and the error when it failed.
  std::optional<int64_t> deleteTrackedRows(const std::string& sql, std::span<const Value> parameterValues,
                                           std::optional<int64_t> lowestKept, Error* error);

  // A version of one table's contents, for owners that keep what they read of a table in memory:
  // it changes whenever a row of the table may have changed, through this connection (an insert,
  // update or delete, a whole-table delete, a rolled-back savepoint or transaction, a dropped or
  // altered table, a closed connection) or by another connection's commit. Versions are unique in
  // the process, so a version of one store never equals one of another. nullopt when the store
  // cannot tell (closed, or the data version cannot be read). Take the version before reading the
  // table: what was read is current while the version is unchanged. After a write of one's own,
  // the version taken after it stands for the contents one wrote; within one epoch, writes counts
  // the rows changed, so an owner that knows how many rows it changed can carry what it knows.
  struct TableVersion {
    uint64_t epoch = 0;
    uint64_t writes = 0;
    bool operator==(const TableVersion&) const = default;
  };
  std::optional<TableVersion> tableVersion(std::string_view tableName);
  // The place of a table among those followed, kept by a caller that asks about the same table for
  // every event: found by the name once, then without comparing names (a slot of another store is
  // found again).
  class TableSlot {
   private:
    friend class ZIDSqliteStore;
    uint64_t store_ = 0;
    size_t index_ = 0;
  };
  std::optional<TableVersion> tableVersion(std::string_view tableName, TableSlot& slot) {
    // Inside a transaction whose data version was checked, a slot found before answers at once.
    if (slot.store_ == serial_ && contentsCheckedInThisTransaction())
      return TableVersion{contentsEpoch_, tableWrites_[slot.index_].writes};
    return slowTableVersion(tableName, slot);
  }

  // Database.
  bool openAndValidateDatabase(Error* error);
  // Writes the new-file image where no file is; false (and no file) when there is none or it could
  // not be written whole.
  bool writeNewFileImage() const;
  bool validateDatabaseWithError(Error* error);
  void closeDatabase();
  void finalizeAndClearStatements();
  size_t cachedStatementCount() const { return statementCache_.size(); }

  // Errors.
  std::optional<std::string> lastErrorMessage() const;
  std::optional<std::string> errorDescriptionForDatabaseOperation(const std::string& operation) const;
  std::string monitorContextForDatabaseOperation(const std::string& operation) const;
  void setDatabaseError(Error* error, const std::string& operation) const;
  // The connection's latest failure told for operation, and the context the monitor gets with it.
  std::string failureDescription(const std::string& operation) const;
  std::string monitorContext(const std::string& operation, int code) const;

  explicit ZIDSqliteStore(const std::string& databasePath);  // use create()

 private:
  bool isOpen() const { return connection_.isOpen(); }
  bool copyCommonColumns(const std::string& source, const std::string& destination, Error* error);
  bool upsertSQLForRecord(const ZIDRecord& record, const std::string& tableName, std::string& sql, Error* error);
  // The INSERT OR REPLACE texts made lately, by table and column names: a record of the same
  // columns (each write of one kind of row) finds its text without building it again.
  struct UpsertText {
    std::string table;
    std::vector<std::string> columns;
    std::string sql;
  };
  std::vector<UpsertText> upsertTexts_;
  // The text for the record (its values checked), valid until the next call; nullptr with error
  // when a value cannot be bound or a name is not a plain identifier.
  const std::string* upsertText(const ZIDRecord& record, const std::string& tableName, Error* error);
  // Binds the record's values in its order; a failure sets error (the position's) and answers false.
  bool bindRecordValues(const ZIDRecord& record, SQLiteStatement& statement, Error* error, bool borrowed);
  bool bindValue(const Value& value, int position, SQLiteStatement& statement, Error* error, bool borrowed);
  // The cached statement of query (prepared on first use; one with literal conditions is not kept),
  // nothing bound; unboundRefused refuses to prepare a text with parameters.
  StatementLease leasedStatement(const std::string& query, bool unboundRefused, Error* error);
  bool updateSQLForRecord(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                          const Value& columnValue, std::string& sql, std::vector<Value>& parameters, Error* error);
  // A failed check sets error (code 2 with message) and answers false.
  bool checkOpen(Error* error, const char* message) const;
  // The checks of a table to count the rows of, in turn: named, the database open, a plain identifier.
  bool checkCountedTable(const std::string& name, Error* error) const;
  // Steps a statement that returns no rows to its end; a failure sets code 3 for operation.
  bool runToCompletion(SQLiteStatement& statement, const char* operation, Error* error);
  // A statement of the caller's own constant text, kept in the cache whatever the text (a literal
  // condition too), with the values bound.
  StatementLease constantStatement(const std::string& sql, std::span<const Value> parameterValues, Error* error,
                                   bool borrowed = false);
  // The cached statement of such a text, prepared on first use; unboundRefused refuses to prepare
  // a text with parameters (the caller has no values for them).
  SQLiteStatement* cachedConstantStatement(const std::string& sql, bool unboundRefused, Error* error);
  // The first column of the statement's first row when it is a number (nullopt and the error else).
  std::optional<Value> numberOfStatement(StatementLease& statement, Error* error);
  // The statement for query with the values bound, run to its end.
  bool runQuery(const std::string& query, const std::vector<Value>& parameters, const char* operation, Error* error);
  // One row of PRAGMA table_info.
  struct ColumnFacts {
    std::string name;
    std::string type;
    bool notNull = false;
  };
  std::optional<std::vector<ColumnFacts>> tableInfo(const std::string& name, Error* error);
  // A new statement for sql with the parameters bound; empty when either failed.
  SQLiteStatement preparedAndBound(const std::string& sql, const std::vector<Value>& parameters, Error* error);
  bool runCachedControlStatement(const char* sql);
  // The checks before any transaction: a nil block, a closed database, a transaction already open
  // (nested). A refusal sets error and answers true.
  bool transactionRefused(bool hasBlock, bool nested, Error* error) const;
  // Runs the statement that begins a transaction or savepoint; a failure sets error and answers false.
  bool beginOrFail(const char* begin, Error* error);
  bool performTransaction(const char* begin, Error* error, const TransactionBlock& block);
  // One transaction inside a group transaction.
  bool performSavepoint(Error* error, const TransactionBlock& block);
  // Undoes the savepoint; when SQLite has abandoned the group's transaction, starts a new one.
  void rollbackSavepoint();
  // Every statement of the store is stepped here: the first write of a transaction inside a group
  // takes its savepoint first (SQLITE_ERROR, the statement not run, when that fails).
  int stepStatement(SQLiteStatement& statement);

  // The cached statement of a text used lately, found by the address of the caller's text (the
  // constant texts of every event's writes, their transactions' control statements): a hit is
  // checked against the cache's own copy of the text, so it costs a comparison, not a hash of the
  // whole text (and no string is made for a control statement's text).
  SQLiteStatement* recentStatement(std::string_view sql) const;
  void rememberStatement(std::string_view sql, const std::string& key, SQLiteStatement* statement);

  SQLiteConnection connection_;
  std::unordered_map<std::string, SQLiteStatement> statementCache_;
  // Changes whenever the cache is emptied, unique in the process: a KeptStatement of another life
  // (or of another store) is found anew.
  uint64_t cacheLife_;
  struct RecentStatement {
    const char* text = nullptr;
    const std::string* key = nullptr;  // the cache's key: nodes keep their place when the map grows
    SQLiteStatement* statement = nullptr;
  };
  static constexpr size_t kRecentSlots = 16;
  std::array<RecentStatement, kRecentSlots> recentStatements_{};
  std::string databasePath_;
  bool inTransaction_ = false;
  bool beginMetLock_ = false;
  mutable uint64_t storageFailures_ = 0;
  int busyTimeoutMilliseconds_ = kZIDSqliteBusyTimeoutMilliseconds;
  // The last open made the file and no transaction has run since.
  bool openedNewFile_ = false;
  const SQLiteFileImage* newFileImage_ = nullptr;  // static data, not owned
  bool inGroup_ = false;
  bool inSavepoint_ = false;
  bool savepointTaken_ = false;    // the transaction under way in the group has written
  bool lastWriteRunning_ = false;  // runConstantStatementAsLastWrite's statement is being run
  bool wroteWithoutSavepoint_ = false;
  bool groupLost_ = false;
  uint64_t transactionSerial_ = 0;  // counts the transactions begun

  // The tracked row count (see trackRowCountOfTable) and the hooks that keep it.
  struct RowCount {
    std::string table;
    bool known = false;
    int64_t count = 0;
    int64_t maxRowID = 0;
    // With the count: the rows are every rowid from minRowID to maxRowID (none when minRowID is
    // past maxRowID), so count == maxRowID - minRowID + 1.
    bool gapless = false;
    int64_t minRowID = 0;
    void forget() { known = gapless = false; }
  };
  void installRowCountHooks();
  // The count is still known: as contentsEpochIsCurrent.
  bool rowCountIsCurrent();
  // Every table's contents may have changed: the tracked count is forgotten and a new epoch begins.
  void forgetContents();
  // False when the data version cannot be read; a commit by another connection forgets the
  // contents. The data version is checked once per transaction: no other connection commits
  // while this one holds its transaction.
  bool contentsEpochIsCurrent();
  // The data version was checked in the transaction under way: nothing needs checking again.
  bool contentsCheckedInThisTransaction() const {
    return inTransaction_ && contentsCheckedInTransaction_ == transactionSerial_ && contentsDataVersion_ && isOpen();
  }
  std::optional<int64_t> dataVersion();
  static void rowChanged(void* store, int operation, const char* database, const char* table, long long rowID);
  static void rolledBack(void* store);
  static int authorize(void* store, int action, const char* first, const char* second, const char* database,
                       const char* trigger);
  RowCount rowCount_;

  // What tableVersion and the row count answer from: the epoch, the data version it was last
  // checked against and in which transaction, and the rows written to each table asked about.
  struct TableWrites {
    std::string table;
    uint64_t writes = 0;
  };
  uint64_t contentsEpoch_ = 0;
  std::optional<int64_t> contentsDataVersion_;
  uint64_t contentsCheckedInTransaction_ = 0;
  std::vector<TableWrites> tableWrites_;
  // tableVersion when the slot is not this store's yet or the data version is still to be checked.
  std::optional<TableVersion> slowTableVersion(std::string_view tableName, TableSlot& slot);
  // The entry of the table in tableWrites_ (a table not asked about before is followed from now on).
  size_t tableWritesIndex(std::string_view tableName);
  const uint64_t serial_ = nextSerial();  // unique in the process: tells a slot of this store
  std::string droppingTable_;             // between the authorizations of a DROP TABLE and of its rows' deletion
};

// SQL helpers for conditions built from outside text.
//
// A LIKE pattern that matches texts beginning with prefix: "%" and "_" in the prefix (and the
// escape character "!") are escaped, for use with "LIKE ? ESCAPE '!'". SQLite's LIKE ignores the
// case of ASCII letters.
std::string ZIDSqliteLikePrefixPattern(const std::string& prefix);
// A condition on column that matches texts beginning with the bound parameter, comparing case
// exactly: "substr(column, 1, length(?N)) = ?N" with N the parameter's position (from 1).
std::string ZIDSqliteCaseSensitivePrefixCondition(const std::string& column, int parameterPosition);
// True for a name that may be spliced into SQL text: letters, digits and "_", not starting with a digit.
bool ZIDSqliteIsPlainIdentifier(const std::string& name);
