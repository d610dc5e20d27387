// The experiment snapshot store over the SDK's SQLite table layer.
#include "sdk/measurement/reporters/experiments/ZMEDatabase.h"

#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBSnapshot.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"
#include "sdk/measurement/reporters/experiments/ZMESnapshot.h"

namespace {
// Keeps experiment snapshots as serialized messages in three SQLite tables that share one set of
// columns. A snapshot comes in as a pending row; activation splits it by experiment ID into the
// launched and activated tables and then deletes the pending row. Rows are read back through
// ZMESnapshotFromRecord, which decodes the bytes and takes the timestamp and the manual flag from
// their own columns. The work goes through sqliteStore_, which initWithPath or reset has to open
// first; the methods that touch rows check it with isOpen and fail with code 2 while it is null.
const ZIDColumnInfo& snapshotColumns() {
  // The primary key on the SDK name allows one row per SDK in each table, so a later snapshot for
  // the same SDK has to go in as an upsert, not as a second row. The manual flag is the one column
  // without NOT NULL, since not every write states it.
  static const ZIDColumnInfo columns = {
      {kZMESDKNameColumn, "TEXT NOT NULL PRIMARY KEY"},
      {kZMESnapshotProtoColumn, "BLOB NOT NULL"},
      {kZMETimestampColumn, "REAL NOT NULL"},
      {kZMEManuallyActivatedColumn, "INTEGER"},
  };
  return columns;
}

}  // namespace

// Gives nullptr at the first of three failures: no data in the proto column, bytes that do not
// parse, or a message that yields no snapshot.
std::shared_ptr<ZMESnapshot> ZMESnapshotFromRecord(const Value::Dictionary& record) {
  const Value& bytes = record[kZMESnapshotProtoColumn];
  if (!bytes.isData()) return nullptr;
  auto proto = ZMPBSnapshot::initWithBuffer(bytes.asData());
  if (!proto) return nullptr;
  auto snapshot = ZMESnapshot::initWithProtobuf(proto.get());
  if (!snapshot) return nullptr;
  // The timestamp is taken from the row, because the writer is handed it as a separate value next
  // to the message.
  snapshot->setTimestamp(record[kZMETimestampColumn].doubleValue());
  const Value& manual = record[kZMEManuallyActivatedColumn];
  // NULL is not a number, so a row without the flag leaves the snapshot as initWithProtobuf made
  // it instead of setting false.
  if (manual.isNumber()) snapshot->setManuallyActivated(manual.boolValue());
  return snapshot;
}

std::unique_ptr<ZMEDatabase> ZMEDatabase::initWithPath(const std::string& path) {
  if (path.empty()) {
    ZMEManager::monitor().logWithLevel(1, 810000, "Cannot initialize the database with invalid path", Value(path));
    return nullptr;
  }
  auto database = std::make_unique<ZMEDatabase>();
  // A database is handed out only with an open store and its tables in place; after a failed setup
  // the half-built object is destroyed here.
  if (!database->initializeDatabaseResourcesWithContext("Init", path)) return nullptr;
  return database;
}

// Shared by initWithPath and reset; the context word merely tells the two apart in the log. A
// failed open returns without a delete, while a failed table check closes the store and deletes
// the file.
bool ZMEDatabase::initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath) {
  Error error;
  sqliteStore_ = ZIDSqliteStore::create(databasePath, &error);
  if (!sqliteStore_) {
    ZMEManager::monitor().logWithLevel(1, 810001, "Failed to open database (" + context + ")",
                                       Value(error.description()));
    return false;
  }
  if (!ensureAllTables()) {
    ZMEManager::monitor().logWithLevel(1, 810002,
                                       "Failed to create or validate required database tables (" + context + ")");
    // The store is let go before the file is deleted, so that this object no longer holds the
    // database while its file goes away, and isOpen reports it closed from here on.
    sqliteStore_.reset();
    Error deleteError;
    // A failed delete whose error has code 0 is not logged. The result is false either way, as the
    // tables are what failed.
    if (!ZIDDeleteFileAtPath(databasePath, &deleteError) && deleteError.code() != 0) {
      ZMEManager::monitor().logWithLevel(4, 810003,
                                         "Failed to delete old database file after failed validation. Error (" +
                                             deleteError.localizedDescription() + ")");
    }
    return false;
  }
  return true;
}

bool ZMEDatabase::isOpen(Error* error) const {
  if (sqliteStore_) return true;
  setError(error, zid_errorWithCode(2, "Database not open"));
  return false;
}

bool ZMEDatabase::ensureAllTables() {
  if (!sqliteStore_) return false;
  // The three tables are ensured in one transaction: a new file is made with one commit and its
  // syncs, not one per table.
  bool tablesOK = true;
  Error transactionError;
  // The block ends at the first table that fails, so the tables after it are not tried.
  bool committed = sqliteStore_->performTransactionWithError(&transactionError, [&] {
    for (const char* table : {kZMEPendingSnapshotTable, kZMEActivatedSnapshotTable, kZMELaunchedSnapshotTable}) {
      Error error;
      if (!sqliteStore_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
              table, snapshotColumns(), {}, {}, &error)) {
        ZMEManager::monitor().logWithLevel(1, 810004, "Failed to ensure table. Table, error", Value(table),
                                           Value(error.description()));
        tablesOK = false;
        return false;
      }
    }
    return true;
  });
  // A failed table was already logged inside the block, and tablesOK records that. This entry is
  // for a failure of the transaction itself, so one run logs 810004 at most once.
  if (!committed && tablesOK)
    ZMEManager::monitor().logWithLevel(1, 810004, "Failed to ensure table. Table, error", Value("(transaction)"),
                                       Value(transactionError.description()));
  return committed && tablesOK;
}

// The store is dropped even when the delete fails or nothing was open. Calls guarded by isOpen
// then fail until initializeDatabaseResourcesWithContext opens a store again.
void ZMEDatabase::closeAndDelete() {
  if (!sqliteStore_ || !sqliteStore_->closeAndDeleteDatabase()) {
    ZMEManager::monitor().logWithLevel(4, 810005, "Failed to delete database data");
  }
  sqliteStore_.reset();
}

void ZMEDatabase::reset() {
  // The path has to be read first, because closeAndDelete drops the store that knows it. With no
  // store the path is empty, and the database stays closed with a log entry.
  std::string path = sqliteStore_ ? sqliteStore_->databasePath() : std::string();
  closeAndDelete();
  if (path.empty() || !initializeDatabaseResourcesWithContext("Reset", path)) {
    ZMEManager::monitor().logWithLevel(1, 810006, "Cannot re-initialize the database");
  }
}

// The row methods below open no transaction themselves, so a caller that needs several changes to
// stand or fall together calls them from such a block. Without a store the block is not run and
// the result is false.
bool ZMEDatabase::performTransaction(const std::function<bool()>& block) {
  Error error;
  bool ok = false;
  if (!sqliteStore_) {
    error = zid_errorWithCode(2, "Database not open");
  } else {
    ok = sqliteStore_->performTransactionWithError(&error, block);
  }
  if (!ok) ZMEManager::monitor().logWithLevel(1, 810007, "Transaction failed. " + error.localizedDescription());
  return ok;
}

std::optional<std::vector<Value::Dictionary>>
ZMEDatabase::allDataTypesFromTableWithName(const std::string& tableName, long tableLimit, Error* error) {
  if (!isOpen(error)) return std::nullopt;
  // SQLite binds values, not table names, so the name is joined into the text; the fetch methods
  // pass the table constants. With the order by rowid, the limit keeps the rows with the lowest
  // rowids.
  std::string query = "SELECT rowid, * FROM " + tableName + " ORDER BY rowid LIMIT " + std::to_string(tableLimit);
  return sqliteStore_->recordsForQueryParameterValues(query, {}, error);
}

// An empty list means an empty table, nullopt a failure. A row that cannot be decoded gives
// nullopt without setting the error here, so callers have to test the optional, not the error.
std::optional<ZMEDatabase::Snapshots> ZMEDatabase::fetchAllSnapshotsFromTable(const std::string& tableName,
                                                                              Error* error) {
  auto records = allDataTypesFromTableWithName(tableName, kZMEDatabaseFetchLimit, error);
  if (!records) return std::nullopt;
  Snapshots snapshots;
  for (const auto& record : *records) {
    auto snapshot = ZMESnapshotFromRecord(record);
    if (!snapshot) return std::nullopt;  // one unreadable row spoils the table's answer
    snapshots.push_back(snapshot);
  }
  return snapshots;
}

std::optional<ZMEDatabase::Snapshots> ZMEDatabase::fetchAllActivatedSnapshots(Error* error) {
  return fetchAllSnapshotsFromTable(kZMEActivatedSnapshotTable, error);
}
std::optional<ZMEDatabase::Snapshots> ZMEDatabase::fetchAllPendingSnapshots(Error* error) {
  return fetchAllSnapshotsFromTable(kZMEPendingSnapshotTable, error);
}
std::optional<ZMEDatabase::Snapshots> ZMEDatabase::fetchAllLaunchedSnapshots(Error* error) {
  return fetchAllSnapshotsFromTable(kZMELaunchedSnapshotTable, error);
}

// Pending writes and activations both end here. The timestamp and the manual flag come from the
// parameters, which lets an activation store its own time with the message.
bool ZMEDatabase::upsertSnapshotIntoTableName(const ZMPBSnapshot& snapshot, const std::string& tableName,
                                              double timestamp, const std::optional<bool>& manuallyActivated,
                                              Error* error) {
  if (!isOpen(error)) return false;
  auto bytes = snapshot.protoBuffer();
  if (!bytes) {
    setError(error, zid_errorWithCode(3, "Cannot encode snapshot"));
    return false;
  }
  Value::Dictionary record;
  // The key column is NOT NULL, so a message without a name is stored under the empty string.
  record.set(kZMESDKNameColumn, ZMPBGetString(&snapshot, ZMPBSnapshot::sdk_name).value_or(""));
  record.set(kZMETimestampColumn, timestamp);
  record.set(kZMESnapshotProtoColumn, *bytes);
  // Written as the integer 1 or 0 to match the integer 1 that
  // activatePendingSnapshotsAutomatically compares with. When not given, the column is left out of
  // the record.
  if (manuallyActivated) record.set(kZMEManuallyActivatedColumn, static_cast<int64_t>(*manuallyActivated ? 1 : 0));
  return sqliteStore_->upsertRecord(record, tableName, error);
}

// Stops at the first null or failing snapshot. Rows written before it are not taken back here;
// that needs a transaction around the call.
bool ZMEDatabase::upsertPendingExperimentSnapshots(const Snapshots& snapshots, Error* error) {
  for (const auto& snapshot : snapshots) {
    auto proto = snapshot ? snapshot->proto() : nullptr;
    if (!proto) {
      setError(error, zid_errorWithCode(1, "Received nil pending snapshot"));
      return false;
    }
    if (!upsertSnapshotIntoTableName(*proto, kZMEPendingSnapshotTable, snapshot->timestamp(),
                                     snapshot->manuallyActivated(), error)) {
      return false;
    }
  }
  return true;
}

// For experiments 0, 5 and 9, the launched row gets 0 and the activated row gets 5 and 9, both
// with the given timestamp. A group without experiments writes nothing, so an older row of that
// SDK stays in its table. The pending row is deleted last, after the writes have succeeded.
bool ZMEDatabase::activateSnapshotTimestamp(const std::shared_ptr<ZMESnapshot>& snapshot, double timestamp,
                                            Error* error) {
  if (!snapshot) {
    setError(error, zid_errorWithCode(1, "Received nil pending snapshot"));
    return false;
  }
  std::shared_ptr<ZMEExperiment> launched;
  std::vector<std::shared_ptr<ZMEExperiment>> others;
  for (const auto& experiment : snapshot->experiments()) {
    if (experiment->experimentID() == 0) {
      launched = experiment;
    } else {
      others.push_back(experiment);
    }
  }
  const std::string& name = snapshot->SDKName();
  if (launched) {
    auto launchedSnapshot = ZMESnapshot::initWithSDKNameExperiments(name, std::vector{launched});
    auto proto = launchedSnapshot ? launchedSnapshot->proto() : nullptr;
    if (!proto || !upsertSnapshotIntoTableName(*proto, kZMELaunchedSnapshotTable, timestamp, std::nullopt, error)) {
      return false;
    }
  }
  if (!others.empty()) {
    auto activated = ZMESnapshot::initWithSDKNameExperiments(name, others);
    auto proto = activated ? activated->proto() : nullptr;
    if (!proto || !upsertSnapshotIntoTableName(*proto, kZMEActivatedSnapshotTable, timestamp, std::nullopt, error)) {
      return false;
    }
  }
  // A snapshot with no experiments gets here without any write having checked the store.
  if (!isOpen(error)) return false;
  // The time bound spares a pending row newer than this activation: with a timestamp of 100, a row
  // from 100 is deleted and one from 101 stays.
  std::string condition = std::string(kZMESDKNameColumn) + " = ? AND " + kZMETimestampColumn + " <= ?";
  return sqliteStore_
      ->deleteRecordsFromTableWithName(kZMEPendingSnapshotTable, condition, {Value(name), Value(timestamp)}, error)
      .has_value();
}

// Each row is activated with its own stored timestamp, not the current time, so its age still
// counts from then. The first failure ends the loop, with the rows before it already moved.
bool ZMEDatabase::activatePendingSnapshotsAutomatically(Error* error) {
  if (!isOpen(error)) return false;
  // In SQLite NOT binds more loosely than =, so this reads as NOT (manually_activated = 1). A
  // stored 0 is chosen, a 1 is not, and neither is NULL, for which the comparison itself is NULL.
  auto records = sqliteStore_->recordsForQueryParameterValues(
      "SELECT rowid,* FROM pending_snapshot_table WHERE NOT manually_activated = ? ORDER BY rowid",
      {Value(static_cast<int64_t>(1))}, error);
  if (!records) return false;
  for (const auto& record : *records) {
    auto snapshot = ZMESnapshotFromRecord(record);
    if (!snapshot) {
      setError(error, zid_errorWithCode(2, "Received an invalid snapshot from database"));
      return false;
    }
    if (!activateSnapshotTimestamp(snapshot, record[kZMETimestampColumn].doubleValue(), error)) return false;
    if (!deletePendingExperimentsOfSDKName(snapshot->SDKName(), error)) return false;
  }
  return true;
}

bool ZMEDatabase::deleteStaleActivatedSnapshots(Error* error) {
  if (!isOpen(error)) return false;
  // The bound is inclusive. With an interval of 259200 seconds and a current time of 1000000, the
  // limit is 740800: a row from 740800 is deleted, one from 740801 stays.
  double limit = Date::now().timeIntervalSince1970() - kZMEStaleSnapshotInterval;
  return sqliteStore_
      ->deleteRecordsFromTableWithName(kZMEActivatedSnapshotTable, std::string(kZMETimestampColumn) + " <= ?",
                                       {Value(limit)}, error)
      .has_value();
}

bool ZMEDatabase::deleteExperimentsOfSDKNameFromTableName(const std::string& SDKName, const std::string& tableName,
                                                          Error* error) {
  if (!isOpen(error)) return false;
  return sqliteStore_->deleteRecordFromTableWithName(tableName, kZMESDKNameColumn, Value(SDKName), error);
}

// An empty name is refused here with code 1 before the store is touched; the pending and launched
// variants pass the name straight on.
bool ZMEDatabase::deleteActivatedExperimentsOfSDKName(const std::string& SDKName, Error* error) {
  if (SDKName.empty()) {
    setError(error, zid_errorWithCode(1, "Received empty SDK Name"));
    return false;
  }
  return deleteExperimentsOfSDKNameFromTableName(SDKName, kZMEActivatedSnapshotTable, error);
}

bool ZMEDatabase::deletePendingExperimentsOfSDKName(const std::string& SDKName, Error* error) {
  return deleteExperimentsOfSDKNameFromTableName(SDKName, kZMEPendingSnapshotTable, error);
}

bool ZMEDatabase::deleteLaunchedExperimentSDKName(const std::string& SDKName, Error* error) {
  return deleteExperimentsOfSDKNameFromTableName(SDKName, kZMELaunchedSnapshotTable, error);
}
