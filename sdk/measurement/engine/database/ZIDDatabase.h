// The measurement engine's on-device store: one SQLite file with the raw events and their shared
// metadata, the upload queue, event aggregates, user properties, conditional user properties,
// audience filters and results, purchase and subscription fingerprints, complex events and the
// application-metadata row. Every operation reports failure through its result and the optional
// error (codes 1 argument refused, 2 operation failed, 3 conversion or SQLite failure); nothing
// raises. Not safe for concurrent use: the engine calls it from its worker queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/engine/database/ZIDUploadClaim.h"
#include "sdk/measurement/engine/state/ZIDDailyCounts.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"

class ZIDAppMetadata;
class ZIDConditionalUserProperty;
class ZIDDatabaseSettings;
class ZIDEvent;
class ZIDEventAggregates;
class ZIDEventFilter;
class ZIDFilterResult;
class ZIDPersistedConfig;
class ZIDPropertyFilter;
class ZIDRawEventData;
class ZIDUserAttribute;
class ZMPBMeasurementBundle;
class ZMPBMeasurementConfig;

inline constexpr const char* kZIDMeasurementDatabaseName = "zoderi-app-measurement.sql";

// Table names.
inline constexpr const char* kZIDAppMetadataTable = "app_metadata";
inline constexpr const char* kZIDRawEventsMetadataTable = "raw_events_metadata";
inline constexpr const char* kZIDRawEventsTable = "raw_events";
inline constexpr const char* kZIDEventsTable = "events";
inline constexpr const char* kZIDEventsSnapshotTable = "events_snapshot";
inline constexpr const char* kZIDUserAttributesTable = "user_attributes";
inline constexpr const char* kZIDQueueTable = "queue";
inline constexpr const char* kZIDEventFiltersTable = "event_filters";
inline constexpr const char* kZIDPropertyFiltersTable = "property_filters";
inline constexpr const char* kZIDAudienceFilterValuesTable = "audience_filter_values";
inline constexpr const char* kZIDPurchaseTransactionsTable = "purchase_transactions";
inline constexpr const char* kZIDSubscriptionsTable = "subscriptions";
inline constexpr const char* kZIDConditionalPropertiesTable = "conditional_properties";
inline constexpr const char* kZIDMainEventParamsTable = "main_event_params";
inline constexpr const char* kZIDEventJournalsTable = "event_journals";

// Row limits of the generic upsert and of the listings.
inline constexpr int64_t kZIDAppMetadataTableLimit = 1;
inline constexpr int64_t kZIDRawEventsMetadataTableLimit = 100000;
inline constexpr int64_t kZIDEventsTableLimit = 1000;
inline constexpr int64_t kZIDUserAttributesTableLimit = 1000;
inline constexpr int64_t kZIDConditionalPropertiesTableLimit = 1000;
inline constexpr int64_t kZIDPurchaseFingerprintsKept = 1000;
inline constexpr int64_t kZIDSubscriptionsKept = 1000;
inline constexpr int64_t kZIDRawEventsReadLimit = 1000;
inline constexpr int64_t kZIDEventJournalsTableLimit = 1000;
inline constexpr int32_t kZIDMaxRetryCount = 2147483647;

// A bundle read from the upload queue and the queue row it came from.
struct ZIDQueuedBundle {
  std::shared_ptr<ZMPBMeasurementBundle> bundle;
  int64_t rowID = 0;
};

class ZIDDatabase : public ZIDConditionalUserPropertyDatabase, private ZIDDatabaseSupport {
 public:
  // nullptr with error for an empty name or a file that cannot be opened and given the schema.
  static std::shared_ptr<ZIDDatabase> initWithDatabaseName(const std::string& databaseName,
                                                           std::shared_ptr<ZIDPersistedConfig> persistedConfig,
                                                           Error* error);
  ~ZIDDatabase() override;

  // The settings read by the size and age rules; nullptr restores the defaults.
  void setSettings(std::shared_ptr<const ZIDDatabaseSettings> settings);
  const ZIDDatabaseSettings& settings() const;
  const std::shared_ptr<ZIDSqliteStore>& store() const { return store_; }
  std::string databasePath() const;

  // ---- Life cycle ----
  bool initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                              Error* error);
  // Deletes the file and starts again with an empty schema at the same path.
  bool reset(Error* error);
  // What a missing file is made from at the next open or reset: the schema's image by default;
  // nullptr makes the tables by SQL in an empty file (as the image was made).
  void setNewFileImage(const SQLiteFileImage* image) { newFileImage_ = image; }
  bool performTransaction(const std::function<bool()>& block) override;
  // Runs a series of reads in one read transaction (inside a running transaction, in that one), so
  // that they take the file's lock once.
  void performReads(const std::function<void()>& block);
  // A group commit: the transactions the body performs are savepoints of one transaction, and
  // what they committed reaches the file together when the body returns. False when that commit
  // failed (the group's events are lost; its failures are logged).
  bool performGroupTransaction(const std::function<void()>& body);
  // Inside a group: whether the database abandoned the group's transaction since the last
  // question (on a full disk, say), losing what the group had committed until then.
  bool groupTransactionLostSinceLastCheck();
  // Inside a group, between its transactions: undoes what the group committed so far
  // (ZIDSqliteStore::abandonGroupTransaction).
  void abandonGroupTransaction();
  // Both run inside the transaction that opening the database begins.
  bool ensureAllTables();
  bool ensureTables();  // every table made or checked, whatever the file's mark
  bool initializeAppMetadata();

  // ---- Generic record operations ----
  // Rows in rowid order (limit -1: all).
  std::optional<std::vector<ZIDRecord>> allRecordsFromTableWithName(const std::string& tableName, int64_t tableLimit,
                                                                    Error* error);
  // Rows whose column equals the value.
  std::optional<std::vector<ZIDRecord>> recordsFromTableWithName(const std::string& tableName,
                                                                 const std::string& columnName,
                                                                 const std::optional<Value>& columnValue, Error* error);
  // The objects the block makes from the rows (rows for which it answers empty are skipped).
  template <class Block>
  auto allDataTypesFromTableWithName(const std::string& tableName, int64_t tableLimit, Error* error,
                                     const Block& createDataTypeBlock)
      -> std::optional<std::vector<std::invoke_result_t<Block, const ZIDRecord&>>>;
  // As above; nil with code 2 when rows matched but none converted, an empty list when none matched.
  template <class Block>
  auto dataTypesFromTableWithName(const std::string& tableName, const std::string& columnName,
                                  const std::optional<Value>& columnValue, Error* error,
                                  const Block& createDataTypeBlock)
      -> std::optional<std::vector<std::invoke_result_t<Block, const ZIDRecord&>>>;
  bool insertDataType(const ZIDRecord& record, const std::string& tableName, Error* error);
  // Refuses a new key (code 2, "Table is full") when the table holds tableLimit rows already.
  bool upsertDataType(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                      const Value& columnValue, int64_t tableLimit, Error* error);
  // The same, with the rows that match the key and all the table's rows counted already.
  bool upsertCountedDataType(const ZIDRecord& record, const std::string& tableName, std::pair<int64_t, int64_t> counts,
                             int64_t tableLimit, Error* error);
  // The limit's check alone: false with the error when a new row would pass tableLimit.
  static bool hasRoomForCountedRow(std::pair<int64_t, int64_t> counts, int64_t tableLimit, Error* error);
  bool updateDataType(const ZIDRecord& record, const std::string& tableName, const std::string& columnName,
                      const std::optional<Value>& columnValue, Error* error);

  // ---- Application metadata (row 1 of app_metadata) ----
  std::shared_ptr<ZIDAppMetadata> queryAppMetadata(Error* error);
  bool updateAppMetadata(const std::shared_ptr<ZIDAppMetadata>& appMetadata, Error* error);
  std::optional<ZIDDailyCounts> dailyCounts(Error* error);
  bool updateDailyCounts(const std::optional<ZIDDailyCounts>& dailyCounts, Error* error);
  bool updateRemoteConfig(const std::shared_ptr<ZMPBMeasurementConfig>& config, Error* error);
  bool updateRemoteConfigSuccessfulTimestamp(double timestamp, Error* error);
  // nullptr without error when none is stored.
  std::shared_ptr<ZMPBMeasurementConfig> queryMeasurementConfigWithError(Error* error);
  // nullopt before the first store (or on failure, with error).
  std::optional<double> lastRemoteConfigUpdateTimestamp(Error* error);

  // ---- Raw events and their metadata ----
  using RawEventFilter = ZIDSqliteStore::RecordFilter;
  // The record's fingerprint goes to `fingerprint` when given (the record is encoded once).
  bool insertIfNotExistsRawEventMetadata(const std::shared_ptr<ZMPBMeasurementBundle>& metadata, Error* error,
                                         int64_t* fingerprint = nullptr);
  // The same for a record already encoded.
  bool insertIfNotExistsRawEventMetadataEncoding(const Data& encoding, Error* error, int64_t* fingerprint = nullptr);
  std::shared_ptr<ZMPBMeasurementBundle> queryRawEventsMetadataWithFingerprint(int64_t fingerprint, Error* error);
  bool deleteRawEventMetadataWithMetadataFingerprint(int64_t fingerprint, Error* error);
  bool deleteUnusedRawEventsMetadata(Error* error);
  std::optional<bool> isRawEventsTableEmpty(Error* error);
  // lastWrite: the caller's transaction writes nothing after the insert and commits when it
  // succeeds (see ZIDSqliteStore::runConstantStatementAsLastWrite).
  bool insertRawEvent(const std::shared_ptr<ZIDEvent>& event, int64_t metadataFingerprint, bool isRealtime,
                      Error* error, bool lastWrite = false);
  std::optional<double> queryLatestRawEventTime(Error* error);
  std::optional<std::vector<std::shared_ptr<ZIDRawEventData>>>
  rawEventsWithMetadataFingerprint(int64_t fingerprint, Error* error, const RawEventFilter& eventFilter = nullptr);
  std::optional<bool> containsRawEventWithMetadataFingerprint(int64_t fingerprint, Error* error);
  bool deleteRawEventsWithMaxRowID(int64_t maxRowID, Error* error);
  // The number of rows removed.
  std::optional<int64_t> deleteRawEventsOverAbsoluteLimit(Error* error);
  // Before an event's raw-event insert: the trim over the store's limit, its failure and its
  // deletions reported; false when it failed. Inside a group transaction the trim runs once, when
  // the group's events are done (nothing reads the raw events in between), instead of deleting
  // and journaling one row under a savepoint of its own for every event at the limit.
  bool makeRoomForRawEvent();
  bool deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, Error* error);
  // nullopt without error when the table is empty.
  std::optional<int64_t> nextMetadataFingerprintToProcess(Error* error);
  std::shared_ptr<ZIDRawEventData> rawEventDataFromDictionary(const ZIDRecord* record, Error* error);
  std::optional<bool> containsRealtimeRawEventsWithError(Error* error);

  // ---- Upload queue ----
  std::optional<bool> isQueuedBundleTableEmpty(Error* error);
  bool insertBundle(const std::shared_ptr<ZMPBMeasurementBundle>& bundle, bool isRealtime, Error* error);
  bool incrementRetryCounterForBundlesWithIDs(const std::vector<int64_t>& rowIDs, Error* error);
  // The claim that lets one uploader read bundles to send (see ZIDUploadClaim); nullptr while
  // another uploader of this store holds it, or when it cannot be taken (then with the error).
  std::unique_ptr<ZIDUploadClaim> claimUpload(Error* error);
  // The oldest bundles, for the holder of this store's claim only (nullopt with an error for a
  // claim on another store).
  std::optional<std::vector<ZIDQueuedBundle>>
  queryBundlesWithCountLimit(const ZIDUploadClaim& claim, int64_t countLimit, int64_t sizeLimit, Error* error);
  std::optional<std::vector<ZIDQueuedBundle>> queryBundlesWithRowIDs(const std::vector<int64_t>& rowIDs, Error* error);
  bool deleteBundlesWithRowIDs(const std::vector<int64_t>& rowIDs, Error* error);
  // true when the removal ran, false when it was not due; nullopt on failure.
  std::optional<bool> maybeDeleteStaleData(Error* error);
  bool deleteStaleBundlesOlderThanMaxAge(double maxAge, Error* error);
  std::optional<double> queryLatestBundleTime(Error* error);
  std::optional<bool> containsRealtimeBundlesWithError(Error* error);

  // ---- Event journal marks (see ZIDEventJournalKeeper) ----
  // How far the journal's events are stored: written in the transaction that stores them, so that
  // the mark and the events reach the file together. 0 for a journal the store does not know;
  // nullopt, with the error, when the mark cannot be read or is not a count.
  std::optional<uint64_t> storedJournalSequence(const std::string& journal, Error* error);
  bool setStoredJournalSequence(const std::string& journal, uint64_t sequence, Error* error);
  bool deleteJournalMark(const std::string& journal, Error* error);
  // The journals the store keeps a mark of.
  std::optional<std::vector<std::string>> journalMarkNames(Error* error);

  // ---- Event aggregates and snapshots ----
  std::optional<int64_t> publicEventCount(Error* error);
  std::optional<std::vector<std::shared_ptr<ZIDEventAggregates>>> allEventAggregates(Error* error);
  std::shared_ptr<ZIDEventAggregates> eventAggregatesWithName(const std::string& name, Error* error);
  // Whether the name has aggregates, without a copy of them; nullopt (and the error) when the
  // query failed.
  std::optional<bool> hasEventAggregatesWithName(const std::string& name, Error* error);
  std::shared_ptr<ZIDEventAggregates> eventAggregatesSnapshotWithName(const std::string& name, Error* error);
  std::shared_ptr<ZIDEventAggregates> eventAggregatesWithNameInTable(const std::string& name,
                                                                     const std::string& tableName, Error* error);
  bool updateEventAggregates(const std::shared_ptr<ZIDEventAggregates>& aggregates, Error* error);
  bool clearCurrentSessionCounts(Error* error);
  bool deleteAllEventAggregates(Error* error);
  bool deleteAllEventAggregatesInSnapshot(Error* error);
  bool createEventsSnapshotTable(Error* error);
  bool restoreFromEventsSnapshotTable(Error* error);

  // ---- User properties ----
  std::optional<int64_t> publicUserAttributeCount(Error* error);
  std::optional<int64_t> userAttributeCountForOrigin(const std::string& origin, Error* error);
  std::optional<bool> containsUserAttributeWithName(const std::string& name, Error* error);
  std::shared_ptr<ZIDUserAttribute> userAttributeWithName(const std::string& name, Error* error);
  std::optional<std::vector<std::shared_ptr<ZIDUserAttribute>>> allLifetimeValueUserAttributes(Error* error);
  std::optional<std::vector<std::shared_ptr<ZIDUserAttribute>>> userAttributesIncludingInternal(bool includingInternal,
                                                                                                Error* error);
  // Every stored property, internal ones included, as one shared list that nobody changes: the
  // same list object while the table stays unchanged. nullptr (and the error) when the read failed.
  using UserAttributeList = std::vector<std::shared_ptr<ZIDUserAttribute>>;
  std::shared_ptr<const UserAttributeList> storedUserAttributes(Error* error);
  bool updateUserAttribute(const ZIDUserAttribute& attribute, Error* error) override;
  bool updateUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute, Error* error);
  bool deleteUserAttributeWithName(const std::string& name, Error* error) override;

  // ---- Conditional user properties ----
  std::shared_ptr<ZIDConditionalUserProperty> conditionalUserPropertyWithName(const std::string& name,
                                                                              Error* error) override;
  bool updateConditionalUserProperty(const ZIDConditionalUserProperty& property, Error* error) override;
  bool updateConditionalUserProperty(const std::shared_ptr<ZIDConditionalUserProperty>& property, Error* error);
  bool deleteConditionalUserPropertyWithName(const std::string& name, Error* error) override;
  std::optional<bool> hasConditionalUserProperties(Error* error) override;
  std::optional<ZIDConditionalUserProperties> timedOutConditionalUserProperties(Error* error) override;
  std::optional<ZIDConditionalUserProperties> expiredConditionalUserProperties(Error* error) override;
  std::optional<ZIDConditionalUserProperties>
  triggeredConditionalUserPropertiesWithEventName(const std::string& eventName, Error* error) override;
  std::optional<ZIDConditionalUserProperties>
  conditionalUserPropertiesWithPrefix(const std::optional<std::string>& prefix,
                                      const std::optional<std::string>& origin, Error* error) override;
  std::optional<ZIDConditionalUserProperties>
  conditionalUserPropertiesWithCondition(const std::string& condition, const std::vector<Value>& parameterValues,
                                         Error* error);

  // ---- Audience filters and results ----
  std::optional<std::vector<std::shared_ptr<ZIDEventFilter>>> eventFiltersForEventName(const std::string& eventName,
                                                                                       Error* error);
  std::optional<std::vector<std::shared_ptr<ZIDPropertyFilter>>>
  propertyFiltersForPropertyName(const std::string& propertyName, Error* error);
  bool updateEventFilters(const std::vector<std::shared_ptr<ZIDEventFilter>>& filters, Error* error);
  bool updatePropertyFilters(const std::vector<std::shared_ptr<ZIDPropertyFilter>>& filters, Error* error);
  bool deleteEventFilters(const std::vector<std::shared_ptr<ZIDEventFilter>>& filters, Error* error);
  bool deletePropertyFilters(const std::vector<std::shared_ptr<ZIDPropertyFilter>>& filters, Error* error);
  bool deleteAllEventFilters(Error* error);
  bool deleteAllPropertyFilters(Error* error);
  std::optional<std::vector<int32_t>> allAudienceIDs(Error* error);
  std::optional<std::map<int32_t, std::vector<int32_t>>> allSessionScopedFilters(Error* error);
  std::shared_ptr<ZIDFilterResult> filterResultForAudienceID(int32_t audienceID, Error* error);
  std::map<int32_t, std::shared_ptr<ZIDFilterResult>> allFilterResults(Error* error);
  bool updateFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error);
  bool deleteFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error);

  // ---- Purchases, subscriptions and complex events ----
  // true when the fingerprint was new and is now stored, false when empty or known; nullopt on failure.
  std::optional<bool> insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint, Error* error);
  std::optional<bool> insertIfNotDuplicateSubscriptionID(const std::string& subscriptionID, Error* error);
  std::optional<int64_t> deleteSubscriptionsOverLimit(Error* error);
  // (main event, children still to process); nullopt when there is no such row.
  std::optional<std::pair<std::shared_ptr<ZIDEvent>, int64_t>> mainEventAndChildCountPairWithEventID(int64_t eventID,
                                                                                                     Error* error);
  bool updateComplexEventForAudienceEvaluationWithEventID(int64_t eventID, int64_t childEventCount,
                                                          const std::shared_ptr<ZIDEvent>& mainEvent, Error* error);
  bool deleteComplexEventForAudienceEvaluationWithEventID(int64_t eventID, Error* error);

  struct Token {};
  ZIDDatabase(Token, std::shared_ptr<ZIDPersistedConfig> persistedConfig);

 private:
  // Runs a store transaction: an exception out of it becomes a conversion error, and a transaction
  // that did not commit is logged.
  bool runStoreTransaction(const std::function<bool(Error*)>& transaction);
  std::optional<Value> numberForQuery(const std::string& query, const std::vector<Value>& parameters, Error* error);
  std::optional<bool> existsForQuery(const std::string& query, const std::vector<Value>& parameters, Error* error);
  std::optional<bool> insertIfNotDuplicate(const std::string& table, const std::string& column,
                                           const std::string& value, bool trim, Error* error);
  std::optional<ZIDConditionalUserProperties>
  conditionalUserPropertiesFromRecords(const std::optional<std::vector<ZIDRecord>>& records, Error* error);
  bool deleteFiltersWithIDs(const std::string& table, const std::vector<std::pair<int32_t, int32_t>>& ids,
                            Error* error);

  // What this object last read or wrote of a table, kept while the table's version (see
  // ZIDSqliteStore::tableVersion) is unchanged, so that each event need not read it again: the
  // newest raw event time, the daily counts, the user properties, the event aggregates by name
  // (nullptr: no row) and the newest event metadata known to be stored.
  template <class T> struct Kept {
    ZIDSqliteStore::TableVersion version;
    T value;
  };
  // The store's places of the tables whose versions each event asks about, so that it finds them
  // without comparing table names.
  struct TableSlots {
    ZIDSqliteStore::TableSlot rawEvents, events, metadata, userAttributes, conditionalProperties, appMetadata;
  };
  TableSlots tableSlots_;
  template <class T>
  static bool isKept(const std::optional<Kept<T>>& kept, const std::optional<ZIDSqliteStore::TableVersion>& version) {
    return kept && version && kept->version == *version;
  }
  struct StoredMetadata {
    Data encoding;
    int64_t fingerprint = 0;
  };
  // The newest raw event time (nullopt: no raw events), read once and then carried along this
  // object's own inserts and the deletes it has checked; any other change of the raw events, a
  // rollback or another connection's commit makes it read anew (see queryLatestRawEventTime).
  // Once this object has inserted a row with that time, the row's rowid goes with it: a delete of
  // lower rowids keeps the time without reading what it deletes.
  struct NewestRawEvent {
    std::optional<double> time;
    std::optional<int64_t> rowID;
  };
  std::optional<Kept<NewestRawEvent>> newestRawEventTime_;
  // The raw event's insert, and the stored encoding insertRawEvent last bound: its buffer serves
  // the next event.
  ZIDSqliteStore::KeptStatement rawEventInsert_;
  // The upsert of one event name's aggregates row (a new name is written as its first event is).
  ZIDSqliteStore::KeptStatement eventAggregatesUpsert_;
  bool writeEventAggregatesRow(const ZIDEventAggregates& aggregates, Error* error);
  Data rawEventBytes_;
  // The insert's values that seldom change from one event to the next, as the kept statement of
  // that life holds them bound (a reset keeps them): each is bound again only when it differs, for
  // every bind takes the connection's mutex.
  struct RawEventBound {
    uint64_t life = 0;  // none known
    int64_t metadataFingerprint = 0;
    bool isRealtime = false;
  };
  RawEventBound rawEventBound_;
  // Binds every parameter of the insert; false with error when one fails.
  bool bindRawEvent(SQLiteStatement& insert, const ZIDEvent& event, int64_t metadataFingerprint, bool isRealtime,
                    Error* error);
  // The kept time's version when it still holds; forgets it otherwise.
  std::optional<ZIDSqliteStore::TableVersion> currentNewestRawEventTimeVersion();
  // Reads the newest raw event time from the rows (nullopt: none) and, inside a transaction, keeps
  // it and notes the rows' count for the trim; false with error when a read fails.
  bool scanRawEventsForNewestTime(std::optional<double>& time, Error* error);
  // After this object changed the raw events from version before by changes rows (the insert of
  // one row, or deletes that left the newest row): keeps the time, or forgets it when other
  // changes came between.
  struct InsertedRawEvent {
    double time = 0;
    int64_t rowID = 0;
  };
  void carryNewestRawEventTime(const ZIDSqliteStore::TableVersion& before, uint64_t changes,
                               std::optional<InsertedRawEvent> inserted);
  // Whether deleting the raw events up to lastRowID keeps the newest one, known without reading the
  // deleted rows when the kept time's row is known; nullopt otherwise.
  std::optional<bool> deletionUpToKeepsNewestRawEvent(int64_t lastRowID) const;
  // Whether deleting rows whose newest time is newestDeletedTime keeps the newest one, when the time
  // is kept.
  bool deletionKeepsNewestRawEvent(const Value& newestDeletedTime) const;
  // Deletes the oldest raw events beyond the newest `keep`; the number of rows removed.
  std::optional<int64_t> deleteRawEventsBeyondNewest(int64_t keep, Error* error);
  // Logs a trim's failure (false) or the rows it deleted.
  bool reportRawEventTrim(const std::optional<int64_t>& deleted, const Error& error);
  // At a group's end: the trim its events put off, if one is due.
  void trimGroupRawEvents();
  // Deletes the raw events up to maxRowID, with thinFirst in two passes (thinsRawEventTrim); the kept
  // time goes along when keptVersion (the version checked before the deletion left the newest row)
  // is given, else it is read anew next time.
  std::optional<int64_t> deleteRawEventsUpTo(const Value& maxRowID,
                                             const std::optional<ZIDSqliteStore::TableVersion>& keptVersion,
                                             Error* error, bool thinFirst = false);
  // Whether a trim of the oldest `rows` of the `stored` raw events journals fewer pages when it
  // deletes most of them in a sparse pattern first.
  bool thinsRawEventTrim(int64_t rows, int64_t stored);

  std::optional<Kept<ZIDDailyCounts>> keptDailyCounts_;
  // While a group transaction runs, the daily counts its events write are kept here and written
  // into the row once, when the group's events are done, instead of once per event: each event
  // would otherwise update the row under its own savepoint, which SQLite journals again for every
  // event. An event whose savepoint is rolled back takes its change of the counts along (see
  // performTransaction), and the counts of a transaction SQLite abandoned are dropped with it.
  struct GroupDailyCounts {
    uint64_t transactionSerial = 0;
    ZIDDailyCounts counts;
  };
  bool groupUnderWay_ = false;
  bool rawEventTrimDue_ = false;  // an event of the group under way made room for its insert
  std::optional<GroupDailyCounts> groupDailyCounts_;
  // The group's counts while its transaction still holds them.
  const ZIDDailyCounts* currentGroupDailyCounts();
  bool writeDailyCountsRow(const ZIDDailyCounts& dailyCounts, Error* error);
  void writeGroupDailyCounts();
  std::optional<Kept<std::shared_ptr<const UserAttributeList>>> keptUserAttributes_;
  std::optional<Kept<std::unordered_map<std::string, std::shared_ptr<const ZIDEventAggregates>>>> keptEventAggregates_;
  // The rows of the event aggregates and those of public names (nullopt: not counted), carried
  // along this object's own writes of a name: a new name would otherwise count the table twice,
  // for the name cardinality limit and for the table's.
  struct EventNameCounts {
    int64_t all = 0;
    std::optional<int64_t> publicNames;
  };
  std::optional<Kept<EventNameCounts>> keptEventNameCounts_;
  std::optional<Kept<StoredMetadata>> keptMetadata_;
  std::optional<Kept<bool>> keptHasConditionalUserProperties_;

  std::shared_ptr<ZIDSqliteStore> store_;
  const SQLiteFileImage* newFileImage_;  // static data, not owned
  std::shared_ptr<ZIDPersistedConfig> persistedConfig_;
  std::shared_ptr<const ZIDDatabaseSettings> settings_;
};

template <class Block>
auto ZIDDatabase::allDataTypesFromTableWithName(const std::string& tableName, int64_t tableLimit, Error* error,
                                                const Block& createDataTypeBlock)
    -> std::optional<std::vector<std::invoke_result_t<Block, const ZIDRecord&>>> {
  auto records = allRecordsFromTableWithName(tableName, tableLimit, error);
  if (!records) return std::nullopt;
  std::vector<std::invoke_result_t<Block, const ZIDRecord&>> objects;
  for (const auto& record : *records) {
    auto object = createDataTypeBlock(record);
    if (object) objects.push_back(std::move(object));
  }
  return objects;
}

template <class Block>
auto ZIDDatabase::dataTypesFromTableWithName(const std::string& tableName, const std::string& columnName,
                                             const std::optional<Value>& columnValue, Error* error,
                                             const Block& createDataTypeBlock)
    -> std::optional<std::vector<std::invoke_result_t<Block, const ZIDRecord&>>> {
  auto records = recordsFromTableWithName(tableName, columnName, columnValue, error);
  if (!records) return std::nullopt;
  std::vector<std::invoke_result_t<Block, const ZIDRecord&>> objects;
  for (const auto& record : *records) {
    auto object = createDataTypeBlock(record);
    if (object) objects.push_back(std::move(object));
  }
  if (!records->empty() && objects.empty()) {
    setError(error, Error::withDescription("com.zoderi.zud.measurement.ErrorDomain", 2,
                                           "Failed to initialize data types from dictionaries"));
    return std::nullopt;
  }
  return objects;
}
