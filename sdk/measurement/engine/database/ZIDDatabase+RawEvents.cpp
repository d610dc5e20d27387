// The measurement database's raw events and the shared bundle metadata they point to.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSettings.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/engine/database/ZIDStoredValues.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"

bool ZIDDatabase::insertIfNotExistsRawEventMetadata(const std::shared_ptr<ZMPBMeasurementBundle>& metadata,
                                                    Error* error, int64_t* fingerprintOut) {
  std::optional<Data> encoding = metadata ? metadata->protoBuffer() : std::nullopt;
  return insertIfNotExistsRawEventMetadataEncoding(encoding ? *encoding : Data{}, error, fingerprintOut);
}

bool ZIDDatabase::insertIfNotExistsRawEventMetadataEncoding(const Data& encoding, Error* error,
                                                            int64_t* fingerprintOut) {
  if (!check(!encoding.empty(), error, kConversion,
             "Received empty measurement bundle metadata for getting dictionary representation"))
    return false;
  // Consecutive events mostly share their metadata: the one last found or put in the table is
  // known to be there while the table is unchanged.
  auto version = store_->tableVersion(kZIDRawEventsMetadataTable, tableSlots_.metadata);
  if (isKept(keptMetadata_, version) && keptMetadata_->value.encoding == encoding) {
    if (fingerprintOut) *fingerprintOut = keptMetadata_->value.fingerprint;
    return true;
  }
  auto digest = static_cast<int64_t>(zid_64LSBMD5(encoding));
  if (fingerprintOut) *fingerprintOut = digest;
  Value fingerprint = int64Value(digest);
  auto existing = store_->rowCountForTableWithNameColumnNameColumnValue(kZIDRawEventsMetadataTable,
                                                                        "metadata_fingerprint", fingerprint, error);
  if (!existing) return false;
  if (*existing == 0) {
    // No row matches, as just counted: only the table's rows are counted for its limit.
    ZIDRecord record{{"metadata_fingerprint", fingerprint}, {"metadata", encoding}};
    auto total = store_->rowCountForTableWithName(kZIDRawEventsMetadataTable, error);
    if (!total ||
        !upsertCountedDataType(record, kZIDRawEventsMetadataTable, {0, *total}, kZIDRawEventsMetadataTableLimit, error))
      return false;
    version = store_->tableVersion(kZIDRawEventsMetadataTable, tableSlots_.metadata);
  }
  if (version) keptMetadata_ = Kept<StoredMetadata>{*version, StoredMetadata{encoding, digest}};
  return true;
}

std::shared_ptr<ZMPBMeasurementBundle> ZIDDatabase::queryRawEventsMetadataWithFingerprint(int64_t fingerprint,
                                                                                          Error* error) {
  auto records =
      recordsFromTableWithName(kZIDRawEventsMetadataTable, "metadata_fingerprint", int64Value(fingerprint), error);
  if (!records || records->empty()) return nullptr;
  Data data = dataColumn(records->front(), "metadata");
  if (!check(!data.empty(), error, kConversion, "Event metadata should not be empty for getting measurement bundle"))
    return nullptr;
  auto bundle = ZMPBMeasurementBundle::initWithBuffer(data);
  if (!bundle) ZIDSetError(error, kConversion, "Event metadata should not be empty for getting measurement bundle");
  return bundle;
}

bool ZIDDatabase::deleteRawEventMetadataWithMetadataFingerprint(int64_t fingerprint, Error* error) {
  return store_
      ->deleteRecordsFromTableWithName(kZIDRawEventsMetadataTable, "metadata_fingerprint == ?",
                                       {int64Value(fingerprint)}, error)
      .has_value();
}

bool ZIDDatabase::deleteUnusedRawEventsMetadata(Error* error) {
  return store_
      ->deleteRecordsFromTableWithName(
          kZIDRawEventsMetadataTable,
          "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)", {}, error)
      .has_value();
}

std::optional<bool> ZIDDatabase::isRawEventsTableEmpty(Error* error) {
  return existsForQuery("SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {}, error);
}

bool ZIDDatabase::insertRawEvent(const std::shared_ptr<ZIDEvent>& event, int64_t metadataFingerprint, bool isRealtime,
                                 Error* error, bool lastWrite) {
  if (!check(event != nullptr, error, kInvalid, "Received empty event for inserting in the database")) return false;
  // Written for every event: one statement, kept here, its values bound from the event as they
  // are. The stored message carries no name: the row has it.
  static const std::string kInsert =
      "INSERT OR REPLACE INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
      "VALUES (?, ?, ?, ?, ?);";
  // An encoding this large is not kept for the next event.
  constexpr size_t kMostKeptEncodingBytes = 16 * 1024;
  auto before = currentNewestRawEventTimeVersion();
  SQLiteStatement* insert = store_->keptStatement(rawEventInsert_, kInsert, error);
  bool inserted = insert != nullptr;
  if (inserted) {
    // The bytes the last event used hold this one's: no new buffer for every event. Text and
    // bytes are borrowed: they outlive the run.
    event->writeStoredEncoding(rawEventBytes_);
    inserted = bindRawEvent(*insert, *event, metadataFingerprint, isRealtime, error) &&
               store_->runKeptStatement(*insert, lastWrite, error);
    if (rawEventBytes_.capacity() > kMostKeptEncodingBytes) Data().swap(rawEventBytes_);
  }
  if (!inserted) {
    newestRawEventTime_.reset();
    return false;
  }
  if (before) carryNewestRawEventTime(*before, 1, InsertedRawEvent{event->timestamp(), store_->lastInsertRowID()});
  return true;
}

bool ZIDDatabase::bindRawEvent(SQLiteStatement& insert, const ZIDEvent& event, int64_t metadataFingerprint,
                               bool isRealtime, Error* error) {
  constexpr int kOk = SQLiteStatement::kOk;
  // Text and bytes are borrowed from this event: always bound again.
  const bool known = rawEventBound_.life != 0 && rawEventBound_.life == rawEventInsert_.life();
  if (insert.bindText(1, event.name(), true) == kOk && insert.bindReal(2, event.timestamp()) == kOk &&
      ((known && rawEventBound_.metadataFingerprint == metadataFingerprint) ||
       insert.bindInteger(3, metadataFingerprint) == kOk) &&
      insert.bindBlob(4, rawEventBytes_, true) == kOk &&
      ((known && rawEventBound_.isRealtime == isRealtime) || insert.bindInteger(5, isRealtime ? 1 : 0) == kOk)) {
    rawEventBound_ = {rawEventInsert_.life(), metadataFingerprint, isRealtime};
    return true;
  }
  rawEventBound_ = {};
  store_->setDatabaseError(error, "bind values");
  return false;
}

std::optional<ZIDSqliteStore::TableVersion> ZIDDatabase::currentNewestRawEventTimeVersion() {
  if (!newestRawEventTime_) return std::nullopt;
  auto version = store_->tableVersion(kZIDRawEventsTable, tableSlots_.rawEvents);
  if (isKept(newestRawEventTime_, version)) return version;
  newestRawEventTime_.reset();
  return std::nullopt;
}

void ZIDDatabase::carryNewestRawEventTime(const ZIDSqliteStore::TableVersion& before, uint64_t changes,
                                          std::optional<InsertedRawEvent> inserted) {
  auto after = store_->tableVersion(kZIDRawEventsTable, tableSlots_.rawEvents);
  if (!newestRawEventTime_ || !after || after->epoch != before.epoch || after->writes != before.writes + changes) {
    newestRawEventTime_.reset();
    return;
  }
  newestRawEventTime_->version = *after;
  NewestRawEvent& newest = newestRawEventTime_->value;
  if (inserted && (!newest.time || inserted->time >= *newest.time)) newest = {inserted->time, inserted->rowID};
}

std::optional<bool> ZIDDatabase::deletionUpToKeepsNewestRawEvent(int64_t lastRowID) const {
  if (!newestRawEventTime_ || !newestRawEventTime_->value.rowID) return std::nullopt;
  return *newestRawEventTime_->value.rowID > lastRowID;
}

bool ZIDDatabase::deletionKeepsNewestRawEvent(const Value& newestDeletedTime) const {
  // A deleted row as new as the kept time may have been the newest one.
  return newestRawEventTime_ && newestRawEventTime_->value.time && newestDeletedTime.isNumber() &&
         newestDeletedTime.doubleValue() < *newestRawEventTime_->value.time;
}

std::optional<double> ZIDDatabase::queryLatestRawEventTime(Error* error) {
  if (currentNewestRawEventTimeVersion()) return newestRawEventTime_->value.time;
  std::optional<double> time;
  bool failed = false;
  // The rowid range and the passes below read one snapshot of the table.
  performReads([&] { failed = !scanRawEventsForNewestTime(time, error); });
  if (failed) return std::nullopt;
  return time;
}

bool ZIDDatabase::scanRawEventsForNewestTime(std::optional<double>& time, Error* error) {
  // The newest time, and the count that lets the store follow the table from here on (kept only
  // inside a transaction, where no other connection can commit between this read and the data
  // version the store notes with it), in one pass over the rows. The lowest and the highest rowid
  // are looked up at the b-tree's two ends instead of compared for every row, which nearly doubled
  // the pass (the first read after the start of a store of 100,000 events: 108 M instructions, now
  // 63 M). A count of its own would walk the pages a second time.
  //
  // The oldest rows are read last: the connection's page cache (2,000 KiB by default, some 450
  // pages) keeps the pages read last, and a full store's trims delete the oldest rows next. Read in
  // rowid order, the pass left the newest pages cached, and the trims of the first 1,000 events
  // after the start of a store of 100,000 read their 70 pages from the file again. (Descending
  // rowid order would keep the oldest pages too, but SQLite runs it through a co-routine: a third
  // more instructions.)
  constexpr int64_t kOldestRowsReadLast = 2048;
  static const std::string kNewerRows = "SELECT COUNT(*), MAX(timestamp) FROM raw_events WHERE rowid > ?";
  static const std::string kOldestRows = "SELECT COUNT(*), MAX(timestamp) FROM raw_events WHERE rowid <= ?";
  auto version = store_->tableVersion(kZIDRawEventsTable, tableSlots_.rawEvents);
  auto range = store_->firstRowForConstantQuery(
      "SELECT (SELECT MIN(rowid) FROM raw_events), (SELECT MAX(rowid) FROM raw_events)", {}, error);
  if (!range) return false;
  const bool empty = range->size() < 2 || !(*range)[0].isNumber() || !(*range)[1].isNumber();
  const int64_t low = empty ? 1 : (*range)[0].integerValue(), high = empty ? 0 : (*range)[1].integerValue();
  int64_t stored = 0;
  bool counted = true;
  // Bounded on one side each: a bound on both sides would compare every row's rowid with it.
  const Value split = int64Value(std::min(high, low + kOldestRowsReadLast - 1));
  for (const std::string* part : {&kNewerRows, &kOldestRows}) {
    if (empty) break;
    auto rows = store_->firstRowForConstantQuery(*part, {split}, error);
    if (!rows) return false;
    if (rows->size() < 2 || !(*rows)[0].isNumber()) {
      counted = false;
      continue;
    }
    const Value& newest = (*rows)[1];
    if (!newest.isNull() && !newest.isNumber()) {
      ZIDSetError(error, kInvalid, "Found result that was not numeric");
      return false;
    }
    if (newest.isNumber()) time = std::max(time.value_or(newest.doubleValue()), newest.doubleValue());
    stored += (*rows)[0].integerValue();
  }
  if (counted && store_->isInTransaction()) {
    store_->setTrackedRowCount(stored, empty ? 0 : high, empty ? 1 : low);
    if (version) newestRawEventTime_ = Kept<NewestRawEvent>{*version, {time, std::nullopt}};
  }
  return true;
}

std::optional<std::vector<std::shared_ptr<ZIDRawEventData>>>
ZIDDatabase::rawEventsWithMetadataFingerprint(int64_t fingerprint, Error* error, const RawEventFilter& eventFilter) {
  RawEventFilter filter = eventFilter ? eventFilter : [](size_t, const ZIDRecord&) { return true; };
  auto records = store_->recordsForQueryParameterValuesWithFilter(
      "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
      {int64Value(fingerprint), int64Value(kZIDRawEventsReadLimit)}, error, filter);
  if (!records) return std::nullopt;
  std::vector<std::shared_ptr<ZIDRawEventData>> events;
  for (const auto& record : *records) {
    if (auto event = rawEventDataFromDictionary(&record, nullptr)) events.push_back(std::move(event));
  }
  if (!records->empty() && events.empty()) {
    ZIDSetError(error, kFailed, "Failed to initialize data types from dictionaries");
    return std::nullopt;
  }
  return events;
}

std::optional<bool> ZIDDatabase::containsRawEventWithMetadataFingerprint(int64_t fingerprint, Error* error) {
  return existsForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)",
                        {int64Value(fingerprint)}, error);
}

bool ZIDDatabase::deleteRawEventsWithMaxRowID(int64_t maxRowID, Error* error) {
  auto before = currentNewestRawEventTimeVersion();
  if (before) {
    std::optional<bool> keeps = deletionUpToKeepsNewestRawEvent(maxRowID);
    if (!keeps) {
      Error queryError;
      auto newest = store_->numberForConstantQuery("SELECT MAX(timestamp) FROM raw_events WHERE rowid <= ?",
                                                   {int64Value(maxRowID)}, &queryError);
      // No time without an error: nothing to delete, which keeps the newest row too.
      keeps = newest ? deletionKeepsNewestRawEvent(*newest) : queryError.domain().empty();
    }
    if (!*keeps) before.reset();
  }
  return deleteRawEventsUpTo(int64Value(maxRowID), before, error).has_value();
}

std::optional<int64_t> ZIDDatabase::deleteRawEventsUpTo(const Value& maxRowID,
                                                        const std::optional<ZIDSqliteStore::TableVersion>& keptVersion,
                                                        Error* error, bool thinFirst) {
  // Three rows of every four first, then the rest (see thinsRawEventTrim).
  static const std::string kThin = "DELETE FROM raw_events WHERE rowid <= ? AND rowid % 4 != 0";
  static const std::string kDelete = "DELETE FROM raw_events WHERE rowid <= ?";
  // The rows' count and range follow from each statement's rows at once, not from each row.
  std::optional<int64_t> deleted = 0;
  for (const std::string* statement : {thinFirst ? &kThin : nullptr, &kDelete}) {
    if (statement == nullptr) continue;
    // No row up to maxRowID is left after the second.
    std::optional<int64_t> lowestKept;
    if (statement == &kDelete && maxRowID.isInteger() && maxRowID.integerValue() < INT64_MAX)
      lowestKept = maxRowID.integerValue() + 1;
    auto rows = store_->deleteTrackedRows(*statement, std::span<const Value>(&maxRowID, 1), lowestKept, error);
    if (!rows) {
      deleted.reset();
      break;
    }
    *deleted += *rows;
  }
  if (deleted && keptVersion) carryNewestRawEventTime(*keptVersion, static_cast<uint64_t>(*deleted), std::nullopt);
  else newestRawEventTime_.reset();
  return deleted;
}

bool ZIDDatabase::thinsRawEventTrim(int64_t rows, int64_t stored) {
  // A trim deletes the oldest rows, which fill the pages at the left end of the table's b-tree.
  // Deleted in rowid order, each page is written (and so copied into the rollback journal) before
  // it empties and goes. With three rows of every four deleted first, a page that falls below a
  // third full is merged with its neighbours, and the untouched neighbour on its right, whose rows
  // move into the pages already written, goes without being written or journaled: about half the
  // trimmed pages are journaled, in as many instructions (a store of 100,000 events of 200 to 450
  // bytes, 1,000 trimmed: 95 to 131 journal and file writes instead of 160 to 217). Rows of a
  // quarter page and more gain nothing (900 bytes: 395 writes instead of 319; two to a page: 778
  // instead of 34), nor do trims of a few rows: those are deleted in one pass. The rows per page
  // are estimated from the file's pages, which the other tables' pages only make fewer.
  constexpr int64_t kLeastThinnedRows = 64;
  constexpr int64_t kLeastRowsPerPage = 8;
  if (rows < kLeastThinnedRows) return false;
  auto pages = store_->numberForConstantQuery("PRAGMA page_count", {}, nullptr);
  return pages && pages->isNumber() && pages->integerValue() > 0 && stored / pages->integerValue() >= kLeastRowsPerPage;
}

std::optional<int64_t> ZIDDatabase::deleteRawEventsOverAbsoluteLimit(Error* error) {
  // Room for the insert that follows.
  return deleteRawEventsBeyondNewest(std::max<int64_t>(settings().maxEventsStored() - 1, 0), error);
}

bool ZIDDatabase::makeRoomForRawEvent() {
  if (groupUnderWay_ && store_ && store_->isInGroupTransaction()) {
    rawEventTrimDue_ = true;
    return true;
  }
  Error error;
  return reportRawEventTrim(deleteRawEventsOverAbsoluteLimit(&error), error);
}

void ZIDDatabase::trimGroupRawEvents() {
  if (!std::exchange(rawEventTrimDue_, false)) return;
  // Each event's own trim would have left room for its insert: the group ends with at most the
  // limit, the newest ones, and never without the newest event.
  Error error;
  reportRawEventTrim(deleteRawEventsBeyondNewest(std::max<int64_t>(settings().maxEventsStored(), 1), &error), error);
}

bool ZIDDatabase::reportRawEventTrim(const std::optional<int64_t>& deleted, const Error& error) {
  if (!deleted) {
    ZIDMonitorLog(1, 23069, "Data loss. Unable to check raw event storage limit. Error", {error.description()});
    return false;
  }
  if (*deleted > 0)
    ZIDMonitorLogCount(4, 23070, "Data loss. Too many events stored on disk. Deleted count", uint64_t(*deleted));
  return true;
}

std::optional<int64_t> ZIDDatabase::deleteRawEventsBeyondNewest(int64_t keep, Error* error) {
  // Runs for every raw event written, so it avoids walking the stored events. The store keeps
  // the number of rows once it has been counted; until then the rows are distinct rowids between
  // the lowest and the highest, which bounds their count, and only a table that may be over the
  // limit is counted.
  std::optional<int64_t> stored = store_->trackedRowCount();
  if (!stored) {
    // Two subqueries: SQLite looks a lone MIN or MAX up in the b-tree, but scans for both in one.
    auto range = store_->recordsForQueryParameterValues(
        "SELECT (SELECT MIN(rowid) FROM raw_events) AS low, (SELECT MAX(rowid) FROM raw_events) AS high", {}, error);
    if (!range) return std::nullopt;
    const Value* low = range->empty() ? nullptr : column(range->front(), "low");
    const Value* high = range->empty() ? nullptr : column(range->front(), "high");
    if (low == nullptr || high == nullptr || !low->isNumber() || !high->isNumber()) {
      store_->setTrackedRowCount(0, 0, 1);  // no rows
      return 0;
    }
    if (high->integerValue() - low->integerValue() + 1 <= keep) return 0;
    auto count = store_->numberForQuery("SELECT COUNT(*) FROM raw_events", {}, error);
    if (!count) return std::nullopt;
    stored = count->integerValue();
    store_->setTrackedRowCount(*stored, high->integerValue(), low->integerValue());
  }
  if (*stored <= keep) return 0;
  const int64_t excess = *stored - keep;
  // Rows without gaps (the store at its limit: one in at the top, one out at the bottom) put the
  // oldest ones at known rowids; the kept newest time stays when its row is above them.
  if (auto range = store_->trackedRowIDRange()) {
    const int64_t lastRowID = range->lowest + excess - 1;
    auto before = currentNewestRawEventTimeVersion();
    std::optional<bool> keeps = deletionUpToKeepsNewestRawEvent(lastRowID);
    if (!before || keeps) {
      if (before && !*keeps) before.reset();
      // Every row up to lastRowID gone leaves the rest without gaps, thinned first or not.
      return deleteRawEventsUpTo(int64Value(lastRowID), before, error, thinsRawEventTrim(excess, *stored));
    }
  }
  // The oldest rows beyond the newest `keep` are those up to the rowid of the last of them, found
  // from the low end of the rowid b-tree (with their newest time); deleting by that range walks
  // the rows in place, where a list of rowids would first be gathered into a temporary table. At
  // the limit this runs for every event written, one row out for each row in.
  static const std::string kOldest =
      "SELECT COUNT(*), MAX(rowid), MAX(timestamp) FROM (SELECT rowid, timestamp FROM raw_events ORDER BY rowid ASC "
      "LIMIT ?)";
  auto oldest = store_->firstRowForConstantQuery(kOldest, {int64Value(excess)}, error);
  if (!oldest) return std::nullopt;
  if (oldest->size() < 3) return 0;
  const Value& found = (*oldest)[0];
  const Value& lastRowID = (*oldest)[1];
  // Fewer rows than counted: nothing goes rather than every row.
  if (!found.isNumber() || found.integerValue() < excess || !lastRowID.isNumber()) return 0;
  auto before = currentNewestRawEventTimeVersion();
  if (before && !deletionKeepsNewestRawEvent((*oldest)[2])) before.reset();
  return deleteRawEventsUpTo(lastRowID, before, error);
}

bool ZIDDatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, Error* error) {
  if (!check(maxAge >= 0, error, kInvalid, "Cannot delete stale raw events given negative time period")) return false;
  auto deleted = store_->deleteRecordsFromTableWithName(
      kZIDRawEventsTable, "abs(timestamp - cast(? as REAL)) > cast(? as REAL)", {Value(now()), Value(maxAge)}, error);
  if (!deleted) return false;
  if (*deleted == 0) return true;
  return deleteUnusedRawEventsMetadata(error);
}

std::optional<int64_t> ZIDDatabase::nextMetadataFingerprintToProcess(Error* error) {
  auto records =
      store_->recordsForQueryParameterValues("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}, error);
  if (!records) return std::nullopt;
  if (!check(records->size() == 1, error, kFailed, "Only one event metadata should be processed")) return std::nullopt;
  const Value* fingerprint = column(records->front(), "metadata_fingerprint");
  if (!fingerprint || !fingerprint->isNumber()) return std::nullopt;
  return fingerprint->integerValue();
}

std::shared_ptr<ZIDRawEventData> ZIDDatabase::rawEventDataFromDictionary(const ZIDRecord* record, Error* error) {
  if (!check(record != nullptr && !record->empty(), error, kInvalid,
             "Received empty dictionary for getting raw event data"))
    return nullptr;
  const Value* rowID = column(*record, "rowid");
  if (!check(rowID != nullptr, error, kInvalid, "Unable to find row ID in the database dictionary")) return nullptr;
  const Value* data = column(*record, "data");
  if (!check(data != nullptr, error, kInvalid, "Unable to find event data in the database dictionary")) return nullptr;
  auto proto = data->isData() ? ZMPBEvent::initWithBuffer(data->asData()) : nullptr;
  if (!check(proto != nullptr, error, kConversion, "Failed to parse event from data")) return nullptr;

  std::string origin;
  Value::Dictionary parameters;
  auto params = ZMPBGetMessageArray<ZMPBEventParam>(proto.get(), ZMPBEvent::params)
                    .value_or(std::vector<std::shared_ptr<ZMPBEventParam>>{});
  for (const auto& param : params) {
    std::string name = ZMPBGetString(param.get(), ZMPBEventParam::name).value_or("");
    if (name == "_o") {
      auto text = ZMPBGetString(param.get(), ZMPBEventParam::string_value);
      if (!check(text.has_value(), error, kFailed,
                 "Cannot create an event from database. Origin parameter is not a string"))
        return nullptr;
      origin = *text;
      continue;
    }
    auto converted = ZIDEventParameterFromProto(param.get(), false, error);
    const Value* value = converted ? converted->find(name) : nullptr;
    if (!check(value != nullptr, error, kFailed, "Failed to parse event params data")) return nullptr;
    parameters.set(name, *value);
  }
  if (!check(!origin.empty(), error, kFailed, "Cannot create an event from database. Missing origin parameter"))
    return nullptr;
  double previous = ZMPBHasField(proto.get(), ZMPBEvent::previous_timestamp_millis)
                        ? static_cast<double>(ZMPBGetInt64(proto.get(), ZMPBEvent::previous_timestamp_millis)) / 1000.0
                        : 0.0;
  auto event = ZIDEvent::initWithOrigin(origin, false, stringColumn(*record, "name"),
                                        doubleColumn(*record, "timestamp", 0.0), previous, parameters);
  auto rawEvent = event ? ZIDRawEventData::initWithRawEvent(event, rowID->integerValue(),
                                                            integerColumn(*record, "metadata_fingerprint", 0))
                        : nullptr;
  check(rawEvent != nullptr, error, kFailed, "Failed to initialize raw event data from dictionary");
  return rawEvent;
}

std::optional<bool> ZIDDatabase::containsRealtimeRawEventsWithError(Error* error) {
  return existsForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)", {}, error);
}
