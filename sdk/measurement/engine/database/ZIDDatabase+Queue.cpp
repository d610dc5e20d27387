// The measurement database's upload queue of compressed bundles and the removal of stale data.
#include <cmath>

#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSettings.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/engine/database/ZIDStoredValues.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"

namespace {

// Queues measurement bundles as gzipped rows until they are uploaded. insertBundle first clears
// stale data when that is due, then compresses and stores the bundle; queryBundlesWithCountLimit,
// which needs the claim from claimUpload, inflates and parses the rows in rowid order. The row IDs
// returned with the bundles are the handles for deleting them or raising their retry counters
// afterwards. Bundle times are kept in seconds, the unit now() and the age limits are compared in.
std::vector<Value> rowIDValues(const std::vector<int64_t>& rowIDs) {
  std::vector<Value> values;
  values.reserve(rowIDs.size());
  for (int64_t rowID : rowIDs) values.push_back(ZIDDatabaseSupport::int64Value(rowID));
  return values;
}

// One queue row as (bundle, row ID); nullopt for a row that cannot be read.
std::optional<ZIDQueuedBundle> ZIDQueuedBundleFromRow(const ZIDRecord& record, Error* error) {
  if (!ZIDDatabaseSupport::check(!record.empty(), error, ZIDDatabaseSupport::kConversion,
                                 "Cannot process empty rowData"))
    return std::nullopt;
  Data compressed = ZIDDatabaseSupport::dataColumn(record, "data");
  if (!ZIDDatabaseSupport::check(!compressed.empty(), error, ZIDDatabaseSupport::kConversion,
                                 "Cannot decompress an empty bundle data"))
    return std::nullopt;
  // Inflated no further than the message decoder reads: a longer bundle is refused either way.
  Error inflateError;
  auto inflated =
      zut_dataByInflatingGzippedBytes(compressed.data(), compressed.size(), kZMPBMaxDecodedBytes, &inflateError);
  if (!inflated || inflated->empty()) {
    ZIDSetError(error, ZIDDatabaseSupport::kFailed, inflateError.localizedDescription());
    return std::nullopt;
  }
  auto bundle = ZMPBMeasurementBundle::initWithBuffer(*inflated);
  if (!ZIDDatabaseSupport::check(bundle != nullptr, error, ZIDDatabaseSupport::kFailed,
                                 "Unable to parse bundle from decompressed data"))
    return std::nullopt;
  // Retries are counted in the column alone, without rewriting the compressed message, so the
  // count is copied into the bundle here. A bundle queued with 0 and incremented twice is handed
  // out with 2.
  int64_t retryCount = ZIDDatabaseSupport::integerColumn(record, "retry_count", 0);
  if (retryCount > 0) ZMPBSetInt32(bundle.get(), ZMPBMeasurementBundle::retry_count, static_cast<int32_t>(retryCount));
  const Value* rowID = ZIDDatabaseSupport::column(record, "rowid");
  // SQLite leaves an implicit rowid out of SELECT *, so queries feeding this function name it
  // explicitly. Without it the bundle could not be deleted or counted later.
  if (!rowID) return std::nullopt;
  return ZIDQueuedBundle{bundle, rowID->integerValue()};
}

}  // namespace

std::optional<bool> ZIDDatabase::isQueuedBundleTableEmpty(Error* error) {
  return existsForQuery("SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)", {}, error);
}

bool ZIDDatabase::insertBundle(const std::shared_ptr<ZMPBMeasurementBundle>& bundle, bool isRealtime, Error* error) {
  std::optional<Data> encoding = bundle ? bundle->protoBuffer() : std::nullopt;
  if (!check(encoding && !encoding->empty(), error, kInvalid, "Failed to insert nil bundle")) return false;
  auto appID = ZMPBGetString(bundle.get(), ZMPBMeasurementBundle::app_id);
  if (!check(appID && !appID->empty(), error, kInvalid, "Failed to insert bundle without App ID")) return false;
  int64_t endMillis = ZMPBGetInt64(bundle.get(), ZMPBMeasurementBundle::end_timestamp_millis);
  if (!check(endMillis > 0, error, kInvalid, "Failed to insert bundle without valid timestamp")) return false;
  // Only nullopt, a failed cleanup, stops the insert; a plain false means that no cleanup was due.
  // Running it before the insert also means that this call cannot delete the bundle it is about to
  // store.
  if (!maybeDeleteStaleData(error).has_value()) return false;
  double endTimestamp = static_cast<double>(endMillis) / 1000.0;
  // A bundle outside the span, in the past or the future, is only logged and still stored. A later
  // cleanup with the same limit may remove it.
  if (std::fabs(now() - endTimestamp) > settings().maxQueueTime()) {
    ZIDMonitorLog(4, 12016, "Storing bundle outside of the max uploading time span");
  }
  auto compressed = zut_dataByGzippingData(*encoding, nullptr);
  if (!check(compressed && !compressed->empty(), error, kFailed, "Failed to compress bundle")) return false;
  ZIDMonitorLog(7, 12018, "Saving bundle. size (bytes)", {std::to_string(compressed->size())});
  ZIDRecord record{{"bundle_end_timestamp", endTimestamp},
                   {"data", *compressed},
                   {"is_realtime", isRealtime ? 1 : 0},
                   {"retry_count", ZMPBGetInt32(bundle.get(), ZMPBMeasurementBundle::retry_count)}};
  return insertDataType(record, kZIDQueueTable, error);
}

bool ZIDDatabase::incrementRetryCounterForBundlesWithIDs(const std::vector<int64_t>& rowIDs, Error* error) {
  if (!check(!rowIDs.empty(), error, kInvalid, "Failed to increment retry counter")) return false;
  Value limit(kZIDMaxRetryCount);
  // This looks at the whole queue, not just the given rows, and serves only the log message, so
  // its own failure is ignored.
  auto saturated =
      existsForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = ? LIMIT 1)", {limit}, nullptr);
  if (saturated.value_or(false)) {
    ZIDMonitorLog(1, 12054, "The number of upload retries exceeds the limit. Will remain unchanged.");
  }
  auto clause = ZIDRowIDInClause(rowIDs, error);
  if (!clause) return false;
  // Values bind in placeholder order: the row IDs for the IN clause first, then the limit for the
  // trailing condition. Three IDs make four values. Rows already at the limit do not match, so
  // their count stays there.
  std::vector<Value> parameters = rowIDValues(rowIDs);
  parameters.push_back(limit);
  return store_->increaseColumn("retry_count", 1, kZIDQueueTable, *clause + " AND retry_count < ?", parameters, error);
}

std::unique_ptr<ZIDUploadClaim> ZIDDatabase::claimUpload(Error* error) {
  return ZIDUploadClaim::claim(databasePath(), error);
}

// Takes the rows with the lowest rowids first. The claim must have been made for this same
// database path, so a claim on another store cannot be used to read this queue. Unreadable rows
// count towards countLimit, so a batch can be short, or even empty, while more rows wait behind
// it.
std::optional<std::vector<ZIDQueuedBundle>> ZIDDatabase::queryBundlesWithCountLimit(const ZIDUploadClaim& claim,
                                                                                    int64_t countLimit,
                                                                                    int64_t sizeLimit, Error* error) {
  if (!check(claim.databasePath() == databasePath(), error, kInvalid, "The upload claim is not this store's"))
    return std::nullopt;
  auto records = store_->recordsForQueryParameterValues(
      "SELECT rowid, data, retry_count FROM queue ORDER BY rowid ASC LIMIT ?", {int64Value(countLimit)}, error);
  if (!records) return std::nullopt;
  std::vector<ZIDQueuedBundle> selected;
  std::vector<int64_t> undecodable;
  int64_t total = 0;
  for (const auto& record : *records) {
    Error rowError;
    auto queued = ZIDQueuedBundleFromRow(record, &rowError);
    if (!queued) {
      // A row that cannot be read now never can: it goes, instead of being passed over at every upload.
      if (const Value* rowID = column(record, "rowid")) undecodable.push_back(rowID->integerValue());
      ZIDMonitorLog(2, 12019, "Deleting queued bundle that cannot be read. Error", {rowError.localizedDescription()});
      continue;
    }
    auto encoding = queued->bundle->protoBuffer();
    int64_t length = encoding ? static_cast<int64_t>(encoding->size()) : 0;
    // Sizes are those of the uncompressed encoding. The first readable bundle is taken whatever
    // its size, or an oversized one would block the queue for good. With a limit of 100 and sizes
    // 60, 30 and 20, the first two are taken (90) and the third would make 110. The loop stops
    // there instead of looking for a smaller bundle, which keeps the queue order.
    if (!selected.empty() && (total > sizeLimit || total + length > sizeLimit)) break;
    total += length;
    selected.push_back(std::move(*queued));
  }
  // Deleted only after the loop, and a failure does not cost the caller the batch: rows that stay
  // are met again by the next query.
  if (!undecodable.empty()) deleteBundlesWithRowIDs(undecodable, nullptr);
  return selected;
}

std::optional<std::vector<ZIDQueuedBundle>> ZIDDatabase::queryBundlesWithRowIDs(const std::vector<int64_t>& rowIDs,
                                                                                Error* error) {
  auto clause = ZIDRowIDInClause(rowIDs, error);
  if (!clause) return std::nullopt;
  auto records = store_->recordsForQueryParameterValues("SELECT rowid, data, retry_count FROM queue WHERE " + *clause,
                                                        rowIDValues(rowIDs), error);
  if (!records) return std::nullopt;
  std::vector<ZIDQueuedBundle> bundles;
  for (const auto& record : *records) {
    // Unreadable rows are skipped here but not deleted, and the query sets no order. Match results
    // to the request by row ID, not by position.
    if (auto queued = ZIDQueuedBundleFromRow(record, nullptr)) bundles.push_back(std::move(*queued));
  }
  return bundles;
}

bool ZIDDatabase::deleteBundlesWithRowIDs(const std::vector<int64_t>& rowIDs, Error* error) {
  auto clause = ZIDRowIDInClause(rowIDs, error);
  if (!clause) return false;
  return store_->deleteRecordsFromTableWithName(kZIDQueueTable, *clause, rowIDValues(rowIDs), error).has_value();
}

// True means a cleanup ran, false that none was due, and nullopt that one failed.
std::optional<bool> ZIDDatabase::maybeDeleteStaleData(Error* error) {
  double current = now();
  // Without a persisted config the last time is 0, so the interval counts from the epoch and does
  // not hold back repeated cleanups. The absolute difference also makes a cleanup due after the
  // clock was set far back.
  double last = persistedConfig_ ? persistedConfig_->lastDeleteStaleBundlesTimestamp() : 0.0;
  if (!(std::fabs(current - last) > settings().databaseDeleteStaleBundlesInterval())) return false;
  double maxAge = settings().maxQueueTime();
  if (!deleteStaleRawEventsDataOlderThanMaxAge(maxAge, error)) return std::nullopt;
  if (!deleteStaleBundlesOlderThanMaxAge(maxAge, error)) return std::nullopt;
  // Noted only once both deletions succeeded, so a failed cleanup is tried again at the next call.
  if (persistedConfig_) persistedConfig_->setLastDeleteStaleBundlesTimestamp(current);
  return true;
}

bool ZIDDatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge, Error* error) {
  if (!check(maxAge >= 0, error, kInvalid, "Cannot delete stale bundles after negative time period")) return false;
  // Removes bundles too far from now in either direction. With now at 1000 and maxAge 100, end
  // times 850 and 1150 go, while 900 stays because the comparison is strict.
  return store_
      ->deleteRecordsFromTableWithName(kZIDQueueTable, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)",
                                       {Value(now()), Value(maxAge)}, error)
      .has_value();
}

// MAX over an empty queue is NULL in SQL, not 0. A time that is found is in seconds, as
// insertBundle stored it.
std::optional<double> ZIDDatabase::queryLatestBundleTime(Error* error) {
  auto number = numberForQuery("SELECT MAX(bundle_end_timestamp) FROM queue", {}, error);
  if (!number) return std::nullopt;
  return number->doubleValue();
}

std::optional<bool> ZIDDatabase::containsRealtimeBundlesWithError(Error* error) {
  return existsForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1 LIMIT 1)", {}, error);
}
