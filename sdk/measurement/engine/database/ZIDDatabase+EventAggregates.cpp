// The measurement database's per-event-name aggregates and their snapshot copy.
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"

namespace {

// The one event whose live row restoreFromEventsSnapshotTable() may carry across a restore.
constexpr const char* kFirstOpenEventName = "_f";

// Builds the aggregates from one row, for the live table and the snapshot alike. Missing columns
// fall back to 0, except the sampling rate, which falls back to 1.
std::shared_ptr<ZIDEventAggregates> eventAggregatesFromRecord(const ZIDRecord& record) {
  auto count = [&](const char* name, int64_t fallback) {
    return static_cast<int32_t>(ZIDDatabaseSupport::integerColumn(record, name, fallback));
  };
  auto aggregates = ZIDEventAggregates::initWithName(
      ZIDDatabaseSupport::stringColumn(record, "name"), count("lifetime_count", 0), count("current_bundle_count", 0),
      count("current_session_count", 0), ZIDDatabaseSupport::doubleColumn(record, "last_fire_timestamp", 0.0));
  if (!aggregates) return nullptr;
  aggregates->setLastBundledTimestamp(ZIDDatabaseSupport::doubleColumn(record, "last_bundled_timestamp", 0.0));
  const Value* complexEventID = ZIDDatabaseSupport::column(record, "last_sampled_complex_event_id");
  // Set only when the column holds a number, so an event without such an ID stays distinct from
  // one whose ID is 0, and writeEventAggregatesRow() stores it as null again.
  if (complexEventID && complexEventID->isNumber())
    aggregates->setLastSampledComplexEventID(complexEventID->integerValue());
  aggregates->setLastSamplingRate(count("last_sampling_rate", 1));
  aggregates->setLastExemptFromSampling(ZIDDatabaseSupport::integerColumn(record, "last_exempt_from_sampling", 0) != 0);
  aggregates->setLastBundledDay(count("last_bundled_day", 0));
  return aggregates;
}

}  // namespace

// Counts the names that do not start with an underscore. The kept count is used while the table's
// version matches, but it can be absent even then, because updateEventAggregates() may know the
// total without knowing this part; the query then supplies both.
std::optional<int64_t> ZIDDatabase::publicEventCount(Error* error) {
  auto version = store_->tableVersion(kZIDEventsTable, tableSlots_.events);
  if (isKept(keptEventNameCounts_, version) && keptEventNameCounts_->value.publicNames)
    return keptEventNameCounts_->value.publicNames;
  // Both counts in one pass: the write of a new name that usually follows needs the table's.
  auto row = store_->firstRowForConstantQuery(
      "SELECT count(1), count(CASE WHEN name NOT LIKE '!_%' ESCAPE '!' THEN 1 END) FROM events", {}, error);
  if (!row) return std::nullopt;
  if (row->size() != 2 || !(*row)[0].isNumber() || !(*row)[1].isNumber()) {
    ZIDSetError(error, kFailed, "Failed to count event names");
    return std::nullopt;
  }
  int64_t publicNames = (*row)[1].integerValue();
  // Stored under the version read before the query, so a change to the table in between makes the
  // entry stale instead of passing old counts off as new. Without a version nothing is kept.
  if (version) keptEventNameCounts_ = Kept<EventNameCounts>{*version, {(*row)[0].integerValue(), publicNames}};
  return publicNames;
}

std::optional<std::vector<std::shared_ptr<ZIDEventAggregates>>> ZIDDatabase::allEventAggregates(Error* error) {
  return allDataTypesFromTableWithName(kZIDEventsTable, kZIDEventsTableLimit, error, eventAggregatesFromRecord);
}

// A kept null records that the name has no row, so repeated lookups of an unknown event also avoid
// the query. Null is returned for a failure too, and the error tells the two apart.
std::shared_ptr<ZIDEventAggregates> ZIDDatabase::eventAggregatesWithName(const std::string& name, Error* error) {
  // Callers change what they are given: each gets its own copy of the kept row.
  auto version = store_->tableVersion(kZIDEventsTable, tableSlots_.events);
  if (isKept(keptEventAggregates_, version)) {
    auto found = keptEventAggregates_->value.find(name);
    if (found != keptEventAggregates_->value.end())
      return found->second ? std::make_shared<ZIDEventAggregates>(*found->second) : nullptr;
  } else {
    // The version covers the whole table and does not say which row changed, so every kept row
    // goes.
    keptEventAggregates_.reset();
  }
  // A separate error shows whether this very lookup failed, whatever the caller's error already
  // held. A failure must return before the step below, or it would be kept as "no such event".
  Error local;
  auto aggregates = eventAggregatesWithNameInTable(name, kZIDEventsTable, &local);
  if (!local.domain().empty()) {
    setError(error, local);
    return aggregates;
  }
  if (version) {
    if (!keptEventAggregates_) keptEventAggregates_.emplace().version = *version;
    // Keeps a copy, because the caller may go on to change the object returned to it.
    keptEventAggregates_->value[name] = aggregates ? std::make_shared<const ZIDEventAggregates>(*aggregates) : nullptr;
  }
  return aggregates;
}

// Answers from the kept rows without copying one; otherwise the lookup fills them for next time. A
// failed read gives nullopt, so it is not mistaken for an absent event.
std::optional<bool> ZIDDatabase::hasEventAggregatesWithName(const std::string& name, Error* error) {
  if (isKept(keptEventAggregates_, store_->tableVersion(kZIDEventsTable, tableSlots_.events))) {
    auto found = keptEventAggregates_->value.find(name);
    if (found != keptEventAggregates_->value.end()) return found->second != nullptr;
  }
  Error local;
  auto aggregates = eventAggregatesWithName(name, &local);
  if (!local.domain().empty()) {
    setError(error, local);
    return std::nullopt;
  }
  return aggregates != nullptr;
}

std::shared_ptr<ZIDEventAggregates> ZIDDatabase::eventAggregatesSnapshotWithName(const std::string& name,
                                                                                 Error* error) {
  // Asks for the table first, so that having no snapshot is a plain null and not a query error.
  // Snapshot rows are read afresh each time and never enter the kept rows.
  auto exists = store_->tableExists(kZIDEventsSnapshotTable, error);
  if (!exists || !*exists) return nullptr;
  return eventAggregatesWithNameInTable(name, kZIDEventsSnapshotTable, error);
}

std::shared_ptr<ZIDEventAggregates>
ZIDDatabase::eventAggregatesWithNameInTable(const std::string& name, const std::string& tableName, Error* error) {
  auto objects = dataTypesFromTableWithName(tableName, "name", Value(name), error, eventAggregatesFromRecord);
  if (!objects || objects->empty()) return nullptr;
  return objects->front();
}

// Writes one row and then brings the kept rows and counts up to date, so that logging further
// events need not query the table again. The kept data may only be carried forward if it matched
// the version just before the write and the version after it is known.
bool ZIDDatabase::updateEventAggregates(const std::shared_ptr<ZIDEventAggregates>& aggregates, Error* error) {
  if (!check(aggregates != nullptr, error, kConversion,
             "Received empty event aggregates object for getting dictionary representation") ||
      !check(!aggregates->name().empty(), error, kInvalid,
             "Received event aggregates object with empty name for getting dictionary representation"))
    return false;
  // The other rows kept stay known when nothing else changed the table before this write.
  const std::string& name = aggregates->name();
  auto before = store_->tableVersion(kZIDEventsTable, tableSlots_.events);
  if (!isKept(keptEventAggregates_, before)) keptEventAggregates_.reset();
  if (!isKept(keptEventNameCounts_, before)) keptEventNameCounts_.reset();
  // The rows that hold the name (the key: none or one) and all the table's, counted without a
  // query when both are known.
  std::optional<std::pair<int64_t, int64_t>> counts;
  // Both are needed: the rows tell whether this name exists, the counts give the table's total. A
  // name that was never looked up is unknown, not absent, and falls through to the query.
  if (keptEventAggregates_ && keptEventNameCounts_) {
    auto found = keptEventAggregates_->value.find(name);
    if (found != keptEventAggregates_->value.end())
      counts.emplace(found->second ? 1 : 0, keptEventNameCounts_->value.all);
  }
  if (!counts) counts = store_->matchingAndTotalRowCounts(kZIDEventsTable, "name", Value(name), error);
  // The counts come first because the room check needs them; the row is written only if they are
  // known and the check passes.
  bool written = counts && hasRoomForCountedRow(*counts, kZIDEventsTableLimit, error) &&
                 writeEventAggregatesRow(*aggregates, error);
  // The row now holds what was written: every value the object carries is stored as it is.
  auto after = written ? store_->tableVersion(kZIDEventsTable, tableSlots_.events) : std::nullopt;
  // After a failed write, or with no version to file them under, the kept values can no longer be
  // vouched for and are dropped. The caller still gets the true outcome of the write.
  if (!after) {
    keptEventNameCounts_.reset();
    keptEventAggregates_.reset();
    return written;
  }
  const bool added = counts->first == 0;
  std::optional<int64_t> publicNames = keptEventNameCounts_ ? keptEventNameCounts_->value.publicNames : std::nullopt;
  // Applies the same underscore rule as the query in publicEventCount(). With 10 rows of which 4
  // are public, adding "purchase" gives 11 and 5, adding "_s" gives 11 and 4, and rewriting an
  // existing name changes neither. The name was checked not to be empty, so its first character
  // exists.
  if (publicNames && added && name[0] != '_') ++*publicNames;
  keptEventNameCounts_ = Kept<EventNameCounts>{*after, {counts->second + (added ? 1 : 0), publicNames}};
  if (!keptEventAggregates_) keptEventAggregates_.emplace();
  keptEventAggregates_->version = *after;
  // Stores a copy, so later changes to the caller's object do not show up as if they had been
  // written.
  keptEventAggregates_->value[name] = std::make_shared<const ZIDEventAggregates>(*aggregates);
  return true;
}

// Replaces the whole row, so a new column must be added to the statement and the bindings
// together, or each write would reset it to its default.
bool ZIDDatabase::writeEventAggregatesRow(const ZIDEventAggregates& aggregates, Error* error) {
  static const std::string kUpsert =
      "INSERT OR REPLACE INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp, "
      "last_bundled_timestamp, last_sampling_rate, last_exempt_from_sampling, last_bundled_day, "
      "current_session_count, last_sampled_complex_event_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
  // The statement is held in eventAggregatesUpsert_ for reuse, as this write is repeated with the
  // same SQL.
  SQLiteStatement* upsert = store_->keptStatement(eventAggregatesUpsert_, kUpsert, error);
  if (!upsert) return false;
  constexpr int kOk = SQLiteStatement::kOk;
  // The name is borrowed: it outlives the run.
  auto complexEventID = aggregates.lastSampledComplexEventID();
  // Parameter numbers follow the statement's column list and not the order of the getters:
  // current_session_count is ninth. The chain stops at the first binding that fails. The tenth is
  // bound even when there is no ID, so that no value from an earlier run can take its place.
  bool bound = upsert->bindText(1, aggregates.name(), true) == kOk &&
               upsert->bindInteger(2, aggregates.lifetimeCount()) == kOk &&
               upsert->bindInteger(3, aggregates.currentBundleCount()) == kOk &&
               upsert->bindReal(4, aggregates.lastFireTimestamp()) == kOk &&
               upsert->bindReal(5, aggregates.lastBundledTimestamp()) == kOk &&
               upsert->bindInteger(6, aggregates.lastSamplingRate()) == kOk &&
               upsert->bindInteger(7, aggregates.lastExemptFromSampling() ? 1 : 0) == kOk &&
               upsert->bindInteger(8, aggregates.lastBundledDay()) == kOk &&
               upsert->bindInteger(9, aggregates.currentSessionCount()) == kOk &&
               (complexEventID ? upsert->bindInteger(10, *complexEventID) : upsert->bindNull(10)) == kOk;
  if (!bound) {
    store_->setDatabaseError(error, "bind values");
    return false;
  }
  return store_->runKeptStatement(*upsert, false, error);
}

// The kept rows are not touched here or in the deletes below; the version check on their next use
// has to find them stale.
bool ZIDDatabase::clearCurrentSessionCounts(Error* error) {
  return store_->updateAllRecordsInTableWithName(kZIDEventsTable, "current_session_count", Value(0), error);
}

bool ZIDDatabase::deleteAllEventAggregates(Error* error) {
  return store_->deleteAllRecordsFromTableWithName(kZIDEventsTable, error);
}

bool ZIDDatabase::deleteAllEventAggregatesInSnapshot(Error* error) {
  return store_->deleteAllRecordsFromTableWithName(kZIDEventsSnapshotTable, error);
}

// Rebuilds the snapshot from nothing, so that it has the live table's present structure and no
// rows from an earlier one.
bool ZIDDatabase::createEventsSnapshotTable(Error* error) {
  auto exists = store_->tableExists(kZIDEventsSnapshotTable, nullptr);
  // The lookup and the drop pass no error on: if the old table is still in the way, it is for the
  // creation below to report it.
  if (exists.value_or(false)) store_->dropTableWithName(kZIDEventsSnapshotTable, nullptr);
  if (!store_->createEmptyTable(kZIDEventsSnapshotTable, kZIDEventsTable, error)) {
    ZIDMonitorLog(4, 12058, "Failed to ensure event snapshot table");
    return false;
  }
  return store_->copyContentsFromTable(kZIDEventsTable, kZIDEventsSnapshotTable, error);
}

// Replaces the live rows with the snapshot's, then empties the snapshot, so a second call finds no
// rows and changes nothing. A missing or empty snapshot counts as success and leaves the live
// table alone.
bool ZIDDatabase::restoreFromEventsSnapshotTable(Error* error) {
  auto exists = store_->tableExists(kZIDEventsSnapshotTable, error);
  if (!exists) return false;
  if (!*exists) return true;
  auto rows = store_->rowCountForTableWithName(kZIDEventsSnapshotTable, error);
  if (!rows) return false;
  if (*rows == 0) return true;
  // Has to be read before the delete, which removes it. An error here is ignored and treated as
  // having no such row.
  auto liveFirstOpen = eventAggregatesWithName(kFirstOpenEventName, nullptr);
  if (!deleteAllEventAggregates(error) ||
      !store_->copyContentsFromTable(kZIDEventsSnapshotTable, kZIDEventsTable, error))
    return false;
  auto snapshotFirstOpen = eventAggregatesWithNameInTable(kFirstOpenEventName, kZIDEventsSnapshotTable, nullptr);
  // An absent row and a lifetime count of 0 both mean that the snapshot does not know of the
  // event.
  int32_t snapshotCount = snapshotFirstOpen ? snapshotFirstOpen->lifetimeCount() : 0;
  // If the live count was 1 and the snapshot has no such row, the live row is written back, as
  // otherwise the restore would erase the fact that the event was ever logged. If the snapshot has
  // a count of its own, its row stands.
  if (snapshotCount == 0 && liveFirstOpen && !updateEventAggregates(liveFirstOpen, error)) return false;
  return deleteAllEventAggregatesInSnapshot(error);
}
