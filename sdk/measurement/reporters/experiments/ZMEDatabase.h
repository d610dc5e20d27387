// The experiment snapshot store: pending, activated and launched snapshots per SDK name in their
// own SQLite file, activations as one set of row changes, stale and automatic activations at start.
// Called from the task manager's worker queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ZIDSqliteStore;
class ZMESnapshot;
class ZMPBSnapshot;

inline constexpr const char* kZMEDatabaseFileName = "zoderi_experimentation_database.sql";
inline constexpr const char* kZMEPendingSnapshotTable = "pending_snapshot_table";
inline constexpr const char* kZMEActivatedSnapshotTable = "activated_snapshot_table";
inline constexpr const char* kZMELaunchedSnapshotTable = "launched_snapshot_table";
inline constexpr const char* kZMESDKNameColumn = "sdk_name";
inline constexpr const char* kZMESnapshotProtoColumn = "snapshotProto";
inline constexpr const char* kZMETimestampColumn = "timestamp";
inline constexpr const char* kZMEManuallyActivatedColumn = "manually_activated";
inline constexpr long kZMEDatabaseFetchLimit = 100000;

class ZMEDatabase {
 public:
  using Snapshots = std::vector<std::shared_ptr<ZMESnapshot>>;

  // nullptr (logged) when the store cannot be opened or its tables cannot be ensured; the file
  // is then deleted so that the next open starts afresh.
  static std::unique_ptr<ZMEDatabase> initWithPath(const std::string& path);

  bool initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath);
  bool ensureAllTables();
  void closeAndDelete();
  void reset();
  bool performTransaction(const std::function<bool()>& block);

  std::optional<Snapshots> fetchAllActivatedSnapshots(Error* error);
  std::optional<Snapshots> fetchAllPendingSnapshots(Error* error);
  std::optional<Snapshots> fetchAllLaunchedSnapshots(Error* error);

  bool upsertPendingExperimentSnapshots(const Snapshots& snapshots, Error* error);
  bool activateSnapshotTimestamp(const std::shared_ptr<ZMESnapshot>& snapshot, double timestamp, Error* error);
  bool activatePendingSnapshotsAutomatically(Error* error);
  bool deleteStaleActivatedSnapshots(Error* error);
  bool deleteActivatedExperimentsOfSDKName(const std::string& SDKName, Error* error);
  bool deletePendingExperimentsOfSDKName(const std::string& SDKName, Error* error);
  bool deleteLaunchedExperimentSDKName(const std::string& SDKName, Error* error);

  bool upsertSnapshotIntoTableName(const ZMPBSnapshot& snapshot, const std::string& tableName, double timestamp,
                                   const std::optional<bool>& manuallyActivated, Error* error);
  std::optional<std::vector<Value::Dictionary>> allDataTypesFromTableWithName(const std::string& tableName,
                                                                              long tableLimit, Error* error);
  bool deleteExperimentsOfSDKNameFromTableName(const std::string& SDKName, const std::string& tableName, Error* error);

  const std::shared_ptr<ZIDSqliteStore>& sqliteStore() const { return sqliteStore_; }

 private:
  // Sets the error (code 2) when the store is closed.
  bool isOpen(Error* error) const;
  std::optional<Snapshots> fetchAllSnapshotsFromTable(const std::string& tableName, Error* error);
  std::shared_ptr<ZIDSqliteStore> sqliteStore_;
};

// A stored row as a snapshot: nullptr when its bytes cannot be decoded.
std::shared_ptr<ZMESnapshot> ZMESnapshotFromRecord(const Value::Dictionary& record);
