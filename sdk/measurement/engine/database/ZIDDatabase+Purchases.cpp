// The measurement database's purchase fingerprints, subscription identifiers and complex events.
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/engine/database/ZIDStoredValues.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

// Remembers which purchase fingerprints and subscription identifiers were already seen, and holds
// main events together with the number of their children still to process. Both duplicate checks
// run through one helper whose result has three states: true for a value newly stored, false for
// one that is empty or already there, nullopt for a database failure. Fingerprints are trimmed as
// part of each insert, while subscriptions grow until deleteSubscriptionsOverLimit is called.
std::optional<bool> ZIDDatabase::insertIfNotDuplicate(const std::string& table, const std::string& column,
                                                      const std::string& value, bool trim, Error* error) {
  if (value.empty()) return false;
  // Table and column names cannot be bound, so they are spliced into the SQL text and must stay
  // fixed names, as both callers pass. Only the value is bound.
  auto exists = existsForQuery("SELECT EXISTS (SELECT 1 FROM " + table + " WHERE " + column + " = ? LIMIT 1)",
                               {Value(value)}, error);
  if (!exists) return std::nullopt;
  if (*exists) return false;
  if (!store_->upsertRecord({{column, value}}, table, error)) return std::nullopt;
  // LIMIT -1 means no limit, so the subquery skips the newest kZIDPurchaseFingerprintsKept rows
  // and selects all older ones. With one row more than that number, only the row with the lowest
  // rowid goes.
  if (trim && !store_
                   ->deleteRecordsFromTableWithName(
                       table, "rowid IN (SELECT rowid FROM " + table + " ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
                       {int64Value(kZIDPurchaseFingerprintsKept)}, error)
                   .has_value())
    return std::nullopt;
  return true;
}

std::optional<bool> ZIDDatabase::insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint, Error* error) {
  return insertIfNotDuplicate(kZIDPurchaseTransactionsTable, "fingerprint", fingerprint, true, error);
}

std::optional<bool> ZIDDatabase::insertIfNotDuplicateSubscriptionID(const std::string& subscriptionID, Error* error) {
  return insertIfNotDuplicate(kZIDSubscriptionsTable, "subscription_id", subscriptionID, false, error);
}

// Yields the number of rows deleted, so 0 means the table was within its limit and nullopt means
// failure.
std::optional<int64_t> ZIDDatabase::deleteSubscriptionsOverLimit(Error* error) {
  return store_->deleteRecordsFromTableWithName(
      kZIDSubscriptionsTable, "rowid IN (SELECT rowid FROM subscriptions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
      {int64Value(kZIDSubscriptionsKept)}, error);
}

std::optional<std::pair<std::shared_ptr<ZIDEvent>, int64_t>>
ZIDDatabase::mainEventAndChildCountPairWithEventID(int64_t eventID, Error* error) {
  auto records = store_->recordsForQueryParameterValues("SELECT * FROM main_event_params WHERE event_id=? LIMIT 1",
                                                        {int64Value(eventID)}, error);
  // An event without a row gives nullopt and adds no error here. The damaged rows below do set
  // one, so a caller tells the cases apart by the error.
  if (!records || records->empty()) return std::nullopt;
  const ZIDRecord& record = records->front();
  const Value* data = column(record, "main_event");
  auto mainEvent = data ? ZIDEventFromStoredData(*data, nullptr) : nullptr;
  if (!check(mainEvent != nullptr, error, kConversion, "Main event blob is nil in database")) return std::nullopt;
  const Value* children = column(record, "children_to_process");
  if (!check(children != nullptr && children->isNumber(), error, kConversion,
             "Complex event does not have children count in database"))
    return std::nullopt;
  return std::make_pair(mainEvent, children->integerValue());
}

bool ZIDDatabase::updateComplexEventForAudienceEvaluationWithEventID(int64_t eventID, int64_t childEventCount,
                                                                     const std::shared_ptr<ZIDEvent>& mainEvent,
                                                                     Error* error) {
  if (!check(mainEvent != nullptr, error, kInvalid, "Received nil main event")) return false;
  auto data = ZIDStoredDataFromEvent(*mainEvent);
  // An empty blob is refused before the write, so the stored row keeps an event that can be read
  // back.
  if (!check(data && !data->empty(), error, kInvalid, "Cannot create the main event blob")) return false;
  ZIDRecord record{
      {"main_event", *data}, {"event_id", int64Value(eventID)}, {"children_to_process", int64Value(childEventCount)}};
  return store_->upsertRecord(record, kZIDMainEventParamsTable, error);
}

// Deleting an event that has no row also succeeds: only a failed statement gives false.
bool ZIDDatabase::deleteComplexEventForAudienceEvaluationWithEventID(int64_t eventID, Error* error) {
  return store_->deleteRecordsFromTableWithName(kZIDMainEventParamsTable, "event_id=?", {int64Value(eventID)}, error)
      .has_value();
}
