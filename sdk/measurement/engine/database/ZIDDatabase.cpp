// The measurement database: file, schema, creation and reset, transactions, generic record
// operations and the application-metadata row.
#include "sdk/measurement/engine/database/ZIDDatabase.h"

#include <cmath>
#include <exception>

#include "platform/sqlite/SQLiteSchemaStamp.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSchema.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSettings.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"

namespace {

const Value kAppMetadataRowID("1");

const ZIDDatabaseSettings& defaultSettings() {
  static const ZIDDatabaseSettings settings;
  return settings;
}

}  // namespace

// ---- Life cycle ----

ZIDDatabase::ZIDDatabase(Token, std::shared_ptr<ZIDPersistedConfig> persistedConfig)
    : newFileImage_(&ZIDDatabaseNewFileImage()), persistedConfig_(std::move(persistedConfig)) {}

ZIDDatabase::~ZIDDatabase() = default;

std::shared_ptr<ZIDDatabase> ZIDDatabase::initWithDatabaseName(const std::string& databaseName,
                                                               std::shared_ptr<ZIDPersistedConfig> persistedConfig,
                                                               Error* error) {
  if (!check(!databaseName.empty(), error, kInvalid, "Received empty database name in init")) return nullptr;
  std::string path = ZIDApplicationSupportFilePath(databaseName);
  if (!check(!path.empty(), error, kFailed, "Failed to build the database path")) return nullptr;
  auto database = std::make_shared<ZIDDatabase>(Token{}, std::move(persistedConfig));
  if (!database->initializeDatabaseResourcesWithContext("Init", path, error)) return nullptr;
  return database;
}

void ZIDDatabase::setSettings(std::shared_ptr<const ZIDDatabaseSettings> settings) { settings_ = std::move(settings); }

const ZIDDatabaseSettings& ZIDDatabase::settings() const { return settings_ ? *settings_ : defaultSettings(); }

std::string ZIDDatabase::databasePath() const { return store_ ? store_->databasePath() : std::string(); }

bool ZIDDatabase::initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                                         Error* error) {
  if (store_) store_->closeDatabase();
  auto store = ZIDSqliteStore::create(databasePath, error, newFileImage_);
  // A store that could not open stays in place closed, so that later calls fail cleanly.
  store_ = store ? store : std::make_shared<ZIDSqliteStore>(databasePath);
  newestRawEventTime_.reset();
  if (!store) return false;
  // The raw-event limit is checked before every event written; the store keeps the count for it.
  store_->trackRowCountOfTable(kZIDRawEventsTable);
  // The tables and the metadata row are made or checked in one transaction: a new file costs one
  // commit, and a file is never left with part of its schema. A file written from its image goes
  // through the journal there, since a commit cut short must give the image back; only a file with
  // no page yet (no image) is written without one.
  bool began = false, tablesEnsured = false, metadataInitialized = false;
  Error transactionError;
  bool committed = store_->performFirstTransactionWithError(&transactionError, [&] {
    began = true;
    tablesEnsured = ensureAllTables();
    metadataInitialized = tablesEnsured && initializeAppMetadata();
    return metadataInitialized;
  });
  if (!committed && (!began || metadataInitialized)) {
    // The file could not be locked or written: it is kept as it is (nothing says it is damaged)
    // and the database stays closed.
    ZIDMonitorLog(1, 12002, "Failed to create or validate required database tables (" + context + ")",
                  {transactionError.description()});
    store_->closeDatabase();
    ZIDSetError(error, kFailed, "Failed to create or validate required database tables");
    return false;
  }
  if (!tablesEnsured) {
    ZIDMonitorLog(1, 12002, "Failed to create or validate required database tables (" + context + ")");
    store_->closeDatabase();
    Error deleteError;
    if (!ZIDDeleteFileAtPath(databasePath, &deleteError)) {
      ZIDMonitorLog(4, 12003, "Failed to delete old database file after failed validation. Error (" + context + ")",
                    {deleteError.description()});
    }
    ZIDSetError(error, kFailed, "Failed to create or validate required database tables");
    return false;
  }
  if (!metadataInitialized) {
    ZIDMonitorLog(1, 12004, "Failed to initialize App Metadata table (" + context + ")");
    ZIDSetError(error, kFailed, "Failed to initialize App Metadata table");
    return false;
  }
  return true;
}

bool ZIDDatabase::reset(Error* error) {
  std::string path = databasePath();
  if (!store_ || !store_->closeAndDeleteDatabase()) {
    ZIDSetError(error, kFailed, "Failed to delete database data");
    return false;
  }
  return initializeDatabaseResourcesWithContext("Reset", path, error);
}

bool ZIDDatabase::performTransaction(const std::function<bool()>& block) {
  // Inside a group this is a savepoint: undone, it undoes what it did to the group's daily counts.
  std::optional<GroupDailyCounts> before = groupDailyCounts_;
  bool committed = runStoreTransaction([&](Error* error) { return store_->performTransactionWithError(error, block); });
  if (!committed && groupUnderWay_) groupDailyCounts_ = std::move(before);
  return committed;
}

bool ZIDDatabase::performGroupTransaction(const std::function<void()>& body) {
  if (groupUnderWay_ || (store_ && store_->isInTransaction()))
    return runStoreTransaction([&](Error* error) { return store_->performGroupTransactionWithError(error, body); });
  struct End {
    ZIDDatabase& database;
    ~End() {
      database.groupUnderWay_ = database.rawEventTrimDue_ = false;
      database.groupDailyCounts_.reset();
    }
  } end{*this};
  groupUnderWay_ = true;
  rawEventTrimDue_ = false;
  groupDailyCounts_.reset();
  return runStoreTransaction([&](Error* error) {
    return store_->performGroupTransactionWithError(error, [&] {
      body();
      writeGroupDailyCounts();
      trimGroupRawEvents();
    });
  });
}

const ZIDDailyCounts* ZIDDatabase::currentGroupDailyCounts() {
  if (!groupDailyCounts_) return nullptr;
  if (groupUnderWay_ && store_ && store_->isInGroupTransaction() &&
      store_->transactionSerial() == groupDailyCounts_->transactionSerial)
    return &groupDailyCounts_->counts;
  groupDailyCounts_.reset();  // SQLite abandoned the transaction that was to hold them
  return nullptr;
}

void ZIDDatabase::writeGroupDailyCounts() {
  const ZIDDailyCounts* counts = currentGroupDailyCounts();
  if (!counts) return;
  ZIDDailyCounts written = *counts;
  groupDailyCounts_.reset();
  Error error;
  if (!writeDailyCountsRow(written, &error)) {
    ZIDMonitorLog(1, 23061, "Data loss. Unable to update daily event counts. Name, error",
                  {"(events of one transaction)", error.description()});
  }
}

bool ZIDDatabase::runStoreTransaction(const std::function<bool(Error*)>& transaction) {
  Error error;
  bool committed = false;
  try {
    committed = transaction(&error);
  } catch (const std::exception& exception) {
    // The store has rolled back; the database itself never raises.
    error = ZIDErrorWithCode(kConversion, exception.what());
  } catch (...) { error = ZIDErrorWithCode(kConversion, "Transaction block raised"); }
  if (!committed) ZIDMonitorLog(1, 12056, "Transaction failed. " + error.localizedDescription());
  return committed;
}

bool ZIDDatabase::groupTransactionLostSinceLastCheck() { return store_ && store_->groupLostSinceLastCheck(); }

void ZIDDatabase::abandonGroupTransaction() {
  if (store_) store_->abandonGroupTransaction();
}

void ZIDDatabase::performReads(const std::function<void()>& block) {
  if (!store_ || store_->isInTransaction()) {
    block();
    return;
  }
  bool ran = false;
  Error error;
  store_->performReadTransactionWithError(&error, [&] {
    ran = true;
    block();
    return true;
  });
  // Without a transaction (the file could not be locked) each read takes its own lock and reports.
  if (!ran) block();
}

bool ZIDDatabase::ensureAllTables() {
  // A file whose tables were made or checked against this very schema, and whose schema nobody has
  // changed since, is not checked again: reading every table's columns back took a tenth of a
  // start's instructions.
  const SQLiteConnection& connection = store_->connection();
  if (connection.isOpen() && SQLiteSchemaStamp::holds(connection, ZIDDatabaseSchemaDescription())) return true;
  if (!ensureTables()) return false;
  // Without the mark (it could not be written) the next open checks the tables again.
  if (connection.isOpen()) SQLiteSchemaStamp::mark(connection, ZIDDatabaseSchemaDescription());
  return true;
}

bool ZIDDatabase::ensureTables() {
  auto ensure = [this](const ZIDSchemaTable& table) {
    Error error;
    ZIDColumnInfo elementary = ZIDColumnInfoOf(table.elementary), addOn = ZIDColumnInfoOf(table.addOn);
    bool ok =
        table.modify.empty()
            ? store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfo(table.name, elementary, addOn, &error)
            : store_->ensureTableWithNameElementaryColumnInfoAddOnColumnInfoModifyColumnInfo(
                  table.name, elementary, addOn, ZIDColumnInfoOf(table.modify), &error);
    if (!ok) ZIDMonitorLog(1, 12047, "Failed to ensure table. Table, error", {table.name, error.description()});
    return ok;
  };
  // Runs inside the caller's transaction (see initializeDatabaseResourcesWithContext). A table
  // that may need migrating is ensured first.
  for (const auto& table : ZIDDatabaseSchemaTables()) {
    if (!table.modify.empty() && !ensure(table)) return false;
  }
  for (const auto& table : ZIDDatabaseSchemaTables()) {
    if (table.modify.empty() && !ensure(table)) return false;
  }
  // Made after every table is in its final shape (a migrated table loses its indexes). It keeps
  // the question asked after every written event, whether a real-time raw event waits (upload
  // scheduling), independent of how many raw events are stored. The newest raw event time, asked
  // as often, is kept in memory instead of by an index on the time: such an index is written at
  // both of its ends by every event once the store is full (the oldest event goes, the newest
  // comes), which costs more than the rare full read that the kept time needs. It would also cost
  // every open: the integrity check then looks every row up in the index (callgrind, a store of
  // 100,000 events: 420 M instructions where the check takes 124 M without it, against the 63 M of
  // the full read it would spare). Files made before keep no such index.
  Error error;
  for (const char* index : ZIDDatabaseSchemaIndexStatements()) {
    if (!store_->executeSQL(index, &error)) {
      ZIDMonitorLog(1, 12047, "Failed to ensure table. Table, error", {kZIDRawEventsTable, error.description()});
      return false;
    }
  }
  return true;
}

bool ZIDDatabase::initializeAppMetadata() {
  Error error;
  auto metadata = queryAppMetadata(&error);
  if (!metadata && !error.domain().empty()) {
    ZIDMonitorLog(1, 12005, "Failed to query app metadata");
    return false;
  }
  if (metadata) return true;
  ZIDRecord record{{"rowid", kAppMetadataRowID},
                   {"last_bundle_index", 0},
                   {"last_bundle_start_timestamp", 0.0},
                   {"last_bundle_end_timestamp", 0.0}};
  if (!upsertDataType(record, kZIDAppMetadataTable, "rowid", kAppMetadataRowID, kZIDAppMetadataTableLimit, &error)) {
    ZIDMonitorLog(1, 12006, "Unable to update the app metadata. Error", {error.description()});
    return false;
  }
  return true;
}

// ---- Generic record operations ----

std::optional<std::vector<ZIDRecord>> ZIDDatabase::allRecordsFromTableWithName(const std::string& tableName,
                                                                               int64_t tableLimit, Error* error) {
  if (!check(ZIDSqliteIsPlainIdentifier(tableName), error, kInvalid,
             "Received invalid table name to get all data types"))
    return std::nullopt;
  std::string query = "SELECT rowid, * FROM " + tableName + " ORDER BY rowid LIMIT " + std::to_string(tableLimit);
  return store_->recordsForQueryParameterValues(query, {}, error);
}

std::optional<std::vector<ZIDRecord>> ZIDDatabase::recordsFromTableWithName(const std::string& tableName,
                                                                            const std::string& columnName,
                                                                            const std::optional<Value>& columnValue,
                                                                            Error* error) {
  if (!check(!tableName.empty(), error, kInvalid, "Received empty table name to create data type from table") ||
      !check(!columnName.empty(), error, kInvalid, "Received empty column name to create data type from table") ||
      !check(columnValue.has_value(), error, kInvalid, "Received nil column value to create data type from table"))
    return std::nullopt;
  if (!check(ZIDSqliteIsPlainIdentifier(tableName) && ZIDSqliteIsPlainIdentifier(columnName), error, kInvalid,
             "Received invalid table or column name to create data type from table"))
    return std::nullopt;
  std::string query = "SELECT rowid, * FROM " + tableName + " WHERE " + columnName + " = ?";
  return store_->recordsForQueryParameterValues(query, {*columnValue}, error);
}

bool ZIDDatabase::insertDataType(const ZIDRecord& record, const std::string& tableName, Error* error) {
  if (!check(!tableName.empty(), error, kInvalid, "Received empty table name for inserting") ||
      !check(!record.empty(), error, kFailed, "Failed to insert empty record"))
    return false;
  return store_->upsertRecord(record, tableName, error);
}

bool ZIDDatabase::upsertDataType(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                                 const Value& columnValue, int64_t tableLimit, Error* error) {
  if (!check(!record.empty(), error, kInvalid, "Received empty data type to upsert") ||
      !check(!tableName.empty(), error, kInvalid, "Received empty table name for checking upsert"))
    return false;
  auto counts = store_->matchingAndTotalRowCounts(tableName, columnName, columnValue, error);
  return counts && upsertCountedDataType(record, tableName, *counts, tableLimit, error);
}

bool ZIDDatabase::upsertCountedDataType(const ZIDRecord& record, const std::string& tableName,
                                        std::pair<int64_t, int64_t> counts, int64_t tableLimit, Error* error) {
  return hasRoomForCountedRow(counts, tableLimit, error) && store_->upsertRecord(record, tableName, error);
}

bool ZIDDatabase::hasRoomForCountedRow(std::pair<int64_t, int64_t> counts, int64_t tableLimit, Error* error) {
  // A new row only when none matches: the table's limit counts against new rows alone.
  if (counts.first == 0 && counts.second >= tableLimit) {
    ZIDSetError(error, kFailed, "Failed to insert data type. Table is full");
    return false;
  }
  return true;
}

bool ZIDDatabase::updateDataType(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                                 const std::optional<Value>& columnValue, Error* error) {
  if (!check(!record.empty(), error, kInvalid, "Received empty data type to update") ||
      !check(!tableName.empty(), error, kInvalid, "Received empty table name for updating"))
    return false;
  // The update itself tells whether a row matched, so no count runs before it.
  if (!store_->updateRecord(record, tableName, columnName, columnValue, error)) return false;
  return check(store_->lastChangeCount() > 0, error, kFailed, "Failed to update record. Item doesn't exist");
}

std::optional<Value> ZIDDatabase::numberForQuery(const std::string& query, const std::vector<Value>& parameters,
                                                 Error* error) {
  // Every query asked here is a constant text of this class.
  return store_->numberForConstantQuery(query, parameters, error);
}

std::optional<bool> ZIDDatabase::existsForQuery(const std::string& query, const std::vector<Value>& parameters,
                                                Error* error) {
  Error local;
  auto number = store_->numberForConstantQuery(query, parameters, &local);
  if (!number) {
    if (!local.domain().empty()) setError(error, local);
    return std::nullopt;
  }
  return number->integerValue() != 0;
}

// ---- Application metadata ----

std::shared_ptr<ZIDAppMetadata> ZIDDatabase::queryAppMetadata(Error* error) {
  auto objects =
      dataTypesFromTableWithName(kZIDAppMetadataTable, "rowid", kAppMetadataRowID, error, [](const ZIDRecord& record) {
        return ZIDAppMetadata::initWithLastBundleIndex(
            static_cast<int32_t>(integerColumn(record, "last_bundle_index", 0)),
            doubleColumn(record, "last_bundle_start_timestamp", 0.0),
            doubleColumn(record, "last_bundle_end_timestamp", 0.0));
      });
  if (!objects || objects->empty()) return nullptr;
  return objects->front();
}

bool ZIDDatabase::updateAppMetadata(const std::shared_ptr<ZIDAppMetadata>& appMetadata, Error* error) {
  if (!check(appMetadata != nullptr, error, kConversion,
             "Received empty app metadata for getting dictionary representation"))
    return false;
  ZIDRecord record{{"last_bundle_index", appMetadata->lastBundleIndex()},
                   {"last_bundle_start_timestamp", appMetadata->lastBundleStartTimestamp()},
                   {"last_bundle_end_timestamp", appMetadata->lastBundleEndTimestamp()}};
  return updateDataType(record, kZIDAppMetadataTable, "rowid", kAppMetadataRowID, error);
}

std::optional<ZIDDailyCounts> ZIDDatabase::dailyCounts(Error* error) {
  if (const ZIDDailyCounts* group = currentGroupDailyCounts()) return *group;
  auto version = store_->tableVersion(kZIDAppMetadataTable, tableSlots_.appMetadata);
  if (isKept(keptDailyCounts_, version)) return keptDailyCounts_->value;
  double midnightOffset = persistedConfig_ ? persistedConfig_->midnightOffset() : 0.0;
  int32_t today = ZIDDayNumber(now(), midnightOffset);
  // Only the counters: the row also carries the stored configuration, which need not be read for
  // every event.
  auto records = store_->recordsForQueryParameterValues(
      "SELECT day, daily_conversions_count, daily_events_count, daily_public_events_count, daily_error_events_count, "
      "daily_real_time_conversion_events_count, daily_real_time_dcu_events_count FROM app_metadata WHERE rowid = ?",
      {kAppMetadataRowID}, error);
  if (!records || records->empty()) return std::nullopt;
  const ZIDRecord& record = records->front();
  auto count = [&](const char* name) { return static_cast<int32_t>(integerColumn(record, name, 0)); };
  ZIDDailyCounts counts(static_cast<int32_t>(integerColumn(record, "day", today)), count("daily_conversions_count"),
                        count("daily_events_count"), count("daily_public_events_count"),
                        count("daily_error_events_count"), count("daily_real_time_conversion_events_count"),
                        count("daily_real_time_dcu_events_count"));
  // A row without a day reads as today, which is not kept past today.
  const Value* day = column(record, "day");
  if (version && day && day->isNumber()) keptDailyCounts_ = Kept<ZIDDailyCounts>{*version, counts};
  return counts;
}

bool ZIDDatabase::updateDailyCounts(const std::optional<ZIDDailyCounts>& dailyCounts, Error* error) {
  if (!check(dailyCounts.has_value(), error, kConversion,
             "Received empty daily counts for getting dictionary representation"))
    return false;
  if (groupUnderWay_ && store_ && store_->isInGroupTransaction()) {
    groupDailyCounts_ = GroupDailyCounts{store_->transactionSerial(), *dailyCounts};
    return true;
  }
  return writeDailyCountsRow(*dailyCounts, error);
}

bool ZIDDatabase::writeDailyCountsRow(const ZIDDailyCounts& dailyCounts, Error* error) {
  // One constant statement.
  static const std::string kUpdate =
      "UPDATE app_metadata SET day=?,daily_conversions_count=?,daily_events_count=?,daily_public_events_count=?,"
      "daily_error_events_count=?,daily_real_time_conversion_events_count=?,daily_real_time_dcu_events_count=? "
      "WHERE rowid=?";
  keptDailyCounts_.reset();
  const Value row[] = {Value(dailyCounts.day()),
                       Value(dailyCounts.conversionsCount()),
                       Value(dailyCounts.allEventsCount()),
                       Value(dailyCounts.publicEventsCount()),
                       Value(dailyCounts.errorEventsCount()),
                       Value(dailyCounts.realtimeCount()),
                       Value(dailyCounts.dcuRealtimeCount()),
                       kAppMetadataRowID};
  if (!store_->runConstantStatement(kUpdate, row, error)) return false;
  if (!check(store_->lastChangeCount() > 0, error, kFailed, "Failed to update record. Item doesn't exist"))
    return false;
  // Every counter was written: the row holds these counts, whatever it held before.
  if (auto version = store_->tableVersion(kZIDAppMetadataTable, tableSlots_.appMetadata))
    keptDailyCounts_ = Kept<ZIDDailyCounts>{*version, dailyCounts};
  return true;
}

bool ZIDDatabase::updateRemoteConfig(const std::shared_ptr<ZMPBMeasurementConfig>& config, Error* error) {
  std::optional<Data> encoding = config ? config->protoBuffer() : std::nullopt;
  if (!check(encoding && !encoding->empty(), error, kInvalid, "Invalid measurement config data")) return false;
  auto appID = ZMPBGetString(config.get(), ZMPBMeasurementConfig::zud_app_id);
  if (!check(appID && !appID->empty(), error, kInvalid, "Missing Zoderi app ID in measurement configuration"))
    return false;
  ZIDRecord record{{"remote_config_data", *encoding}, {"remote_config_timestamp", now()}};
  return updateDataType(record, kZIDAppMetadataTable, "rowid", kAppMetadataRowID, error);
}

bool ZIDDatabase::updateRemoteConfigSuccessfulTimestamp(double timestamp, Error* error) {
  return updateDataType({{"remote_config_timestamp", timestamp}}, kZIDAppMetadataTable, "rowid", kAppMetadataRowID,
                        error);
}

std::shared_ptr<ZMPBMeasurementConfig> ZIDDatabase::queryMeasurementConfigWithError(Error* error) {
  auto records =
      store_->recordsForQueryParameterValues("SELECT remote_config_data FROM app_metadata LIMIT 1", {}, error);
  if (!records || records->empty()) return nullptr;
  Data data = dataColumn(records->front(), "remote_config_data");
  if (data.empty()) return nullptr;
  auto config = ZMPBMeasurementConfig::initWithBuffer(data);
  if (!config) ZIDSetError(error, kFailed, "Remote config data is corrupted");
  return config;
}

std::optional<double> ZIDDatabase::lastRemoteConfigUpdateTimestamp(Error* error) {
  auto number = numberForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1", {}, error);
  if (!number) return std::nullopt;
  return number->doubleValue();
}
