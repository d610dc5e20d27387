// The measurement database's audience filters (on events and on user properties) and results.
#include <set>

#include "platform/foundation/CompilerQuirks.h"
#include "sdk/measurement/engine/database/ZIDAudienceFilters.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSupport.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEventFilter.h"
#include "sdk/measurement/messages/ZMPBPropertyFilter.h"

namespace {

// The three flags as the filter message carries them; all false when it does not decode.
template <class Message>
void flagsFromData(const Data& data, int32_t sessionSlot, int32_t dynamicSlot, int32_t sequenceSlot,
                   bool& sessionScoped, bool& dynamic, bool& sequence) {
  // Cleared before either early exit, because the callers declare their three flags without
  // initial values.
  sessionScoped = dynamic = sequence = false;
  // Empty data skips the decoder. Neither that nor a failed decode is reported, so the row still
  // becomes a filter, just with no flag set.
  auto message = data.empty() ? nullptr : Message::initWithBuffer(data);
  if (!message) return;
  // The slots come from the caller because each message type defines its own constants for these
  // fields.
  sessionScoped = ZMPBGetBool(message.get(), sessionSlot);
  dynamic = ZMPBGetBool(message.get(), dynamicSlot);
  sequence = ZMPBGetBool(message.get(), sequenceSlot);
}

// Fails only on an empty record; a missing ID column reads as 0. The session_scoped column is not
// consulted: the flag comes from the encoded message, so if the two ever disagree, the message
// decides what the object says and the column decides what allSessionScopedFilters() finds.
std::shared_ptr<ZIDEventFilter> eventFilterFromRecord(const ZIDRecord& record, Error* error) {
  if (!ZIDDatabaseSupport::check(!record.empty(), error, ZIDDatabaseSupport::kConversion,
                                 "Received empty dictionary for getting event filter"))
    return nullptr;
  Data data = ZIDDatabaseSupport::dataColumn(record, "data");
  bool sessionScoped, dynamic, sequence;
  flagsFromData<ZMPBEventFilter>(data, ZMPBEventFilter::session_scoped, ZMPBEventFilter::dynamic,
                                 ZMPBEventFilter::sequence, sessionScoped, dynamic, sequence);
  return ZIDEventFilter::initWithAudienceID(
      static_cast<int32_t>(ZIDDatabaseSupport::integerColumn(record, "audience_id", 0)),
      static_cast<int32_t>(ZIDDatabaseSupport::integerColumn(record, "filter_id", 0)),
      ZIDDatabaseSupport::stringColumn(record, "event_name"), data, sessionScoped, dynamic, sequence);
}

// Follows the same rules as eventFilterFromRecord(), with the property message's slots and the
// property_name column.
std::shared_ptr<ZIDPropertyFilter> propertyFilterFromRecord(const ZIDRecord& record, Error* error) {
  if (!ZIDDatabaseSupport::check(!record.empty(), error, ZIDDatabaseSupport::kConversion,
                                 "Received empty dictionary for getting property filter"))
    return nullptr;
  Data data = ZIDDatabaseSupport::dataColumn(record, "data");
  bool sessionScoped, dynamic, sequence;
  flagsFromData<ZMPBPropertyFilter>(data, ZMPBPropertyFilter::session_scoped, ZMPBPropertyFilter::dynamic,
                                    ZMPBPropertyFilter::sequence, sessionScoped, dynamic, sequence);
  return ZIDPropertyFilter::initWithAudienceID(
      static_cast<int32_t>(ZIDDatabaseSupport::integerColumn(record, "audience_id", 0)),
      static_cast<int32_t>(ZIDDatabaseSupport::integerColumn(record, "filter_id", 0)),
      ZIDDatabaseSupport::stringColumn(record, "property_name"), data, sessionScoped, dynamic, sequence);
}

// Hands both blobs on undecoded, so damaged result data is not noticed at this point.
std::shared_ptr<ZIDFilterResult> filterResultFromRecord(const ZIDRecord& record, Error* error) {
  if (!ZIDDatabaseSupport::check(!record.empty(), error, ZIDDatabaseSupport::kConversion,
                                 "Received empty dictionary for getting filter result"))
    return nullptr;
  return ZIDFilterResult::initWithAudienceID(
      static_cast<int32_t>(ZIDDatabaseSupport::integerColumn(record, "audience_id", 0)),
      ZIDDatabaseSupport::dataColumn(record, "current_results"),
      ZIDDatabaseSupport::dataColumn(record, "previous_results"));
}

// The fields both filter kinds share, for writing.
struct FilterFields {
  int32_t audienceID;
  int32_t filterID;
  // Both pointers borrow from the filter they were taken from, so this struct must not outlive it;
  // updateFilters() keeps one for a single turn of its loop.
  const std::string* name;
  const Data* data;
  // Copied out of the message into a column of its own so that SQL can select on it. The dynamic
  // and sequence flags are left out because they are stored only inside the data.
  bool sessionScoped;
};

// Checks and writes the filters one at a time and stops at the first failure. No transaction is
// opened here: if the second of three filters has no name, the first has already been written and
// the third is not reached. A caller that needs all or nothing must provide the transaction
// itself.
template <class Filter, class Fields>
bool updateFilters(ZIDSqliteStore& store, const std::vector<std::shared_ptr<Filter>>& filters, const char* table,
                   const char* nameColumn, const std::string& kind, const Fields& fields, Error* error) {
  // An empty list is an error and not a successful no-op, so callers must skip the call when they
  // have nothing to write.
  if (!ZIDDatabaseSupport::check(!filters.empty(), error, ZIDDatabaseSupport::kInvalid,
                                 "Received empty " + kind + " filters to update"))
    return false;
  for (const auto& filter : filters) {
    if (!ZIDDatabaseSupport::check(filter != nullptr, error, ZIDDatabaseSupport::kConversion,
                                   "Received empty " + kind + " filter for getting dictionary representation"))
      return false;
    FilterFields f = fields(*filter);
    // The two checks are joined with a short circuit, so an empty name is reported before empty
    // data and the second check cannot replace the first one's error.
    if (!ZIDDatabaseSupport::check(!f.name->empty(), error, ZIDDatabaseSupport::kConversion,
                                   "Received " + kind + " filter with empty " + kind +
                                       " name for getting dictionary representation") ||
        !ZIDDatabaseSupport::check(!f.data->empty(), error, ZIDDatabaseSupport::kConversion,
                                   "Received " + kind +
                                       " filter with empty data for getting dictionary representation"))
      return false;
    // The name column is the one part of the record that differs between the two tables, which is
    // why it arrives as a parameter.
    ZIDRecord record{{"audience_id", f.audienceID},
                     {"filter_id", f.filterID},
                     {nameColumn, *f.name},
                     {"data", *f.data},
                     {"session_scoped", f.sessionScoped ? 1 : 0}};
    if (!store.upsertRecord(record, table, error)) return false;
  }
  return true;
}

}  // namespace

// An empty name gives nullopt before any query. The conversion lambda captures the same error
// pointer as the query, so a row that cannot be converted reports to the caller as well.
std::optional<std::vector<std::shared_ptr<ZIDEventFilter>>>
ZIDDatabase::eventFiltersForEventName(const std::string& eventName, Error* error) {
  if (!check(!eventName.empty(), error, kInvalid, "Received empty event name for getting event filters"))
    return std::nullopt;
  return dataTypesFromTableWithName(kZIDEventFiltersTable, "event_name", Value(eventName), error,
                                    [error](const ZIDRecord& record) { return eventFilterFromRecord(record, error); });
}

// Behaves as eventFiltersForEventName() does, on the property table.
std::optional<std::vector<std::shared_ptr<ZIDPropertyFilter>>>
ZIDDatabase::propertyFiltersForPropertyName(const std::string& propertyName, Error* error) {
  if (!check(!propertyName.empty(), error, kInvalid, "Received empty property name for getting property filters"))
    return std::nullopt;
  return dataTypesFromTableWithName(
      kZIDPropertyFiltersTable, "property_name", Value(propertyName), error,
      [error](const ZIDRecord& record) { return propertyFilterFromRecord(record, error); });
}

bool ZIDDatabase::updateEventFilters(const std::vector<std::shared_ptr<ZIDEventFilter>>& filters, Error* error) {
  return updateFilters(
      *store_, filters, kZIDEventFiltersTable, "event_name", "event",
      [](const ZIDEventFilter& filter) {
        // Takes addresses of the filter's own members, which works only because eventName() and
        // data() return references. The loop's shared pointer keeps the filter alive while they
        // are in use.
        return FilterFields{filter.audienceID(), filter.filterID(), &filter.eventName(), &filter.data(),
                            filter.isSessionScoped()};
      },
      error);
}

bool ZIDDatabase::updatePropertyFilters(const std::vector<std::shared_ptr<ZIDPropertyFilter>>& filters, Error* error) {
  return updateFilters(
      *store_, filters, kZIDPropertyFiltersTable, "property_name", "property",
      [](const ZIDPropertyFilter& filter) {
        return FilterFields{filter.audienceID(), filter.filterID(), &filter.propertyName(), &filter.data(),
                            filter.isSessionScoped()};
      },
      error);
}

// Expects at least one pair, which both callers ensure; an empty list would leave the condition
// empty and select no particular row. Table is one of the two filter tables, and the name or data
// of a filter plays no part.
bool ZIDDatabase::deleteFiltersWithIDs(const std::string& table, const std::vector<std::pair<int32_t, int32_t>>& ids,
                                       Error* error) {
  std::string condition;
  // Builds one parenthesised term for each pair: (3, 7) and (3, 9) become "(audience_id=3 AND
  // filter_id=7) OR (audience_id=3 AND filter_id=9)". Matching the IDs as pairs matters, since a
  // filter ID alone could belong to several audiences. Only integers enter the text, so no quoting
  // or binding is needed.
  for (const auto& [audienceID, filterID] : ids) {
    if (!condition.empty()) condition += " OR ";
    condition += "(audience_id=" + std::to_string(audienceID) + " AND filter_id=" + std::to_string(filterID) + ")";
  }
  // Success is whether the store returned a value at all; the value itself is not looked at.
  return store_->deleteRecordsFromTableWithName(table, condition, {}, error).has_value();
}

// Gathers every ID before deleting, so a null entry anywhere in the list fails the call with the
// table untouched. Updating differs: it writes as it goes.
bool ZIDDatabase::deleteEventFilters(const std::vector<std::shared_ptr<ZIDEventFilter>>& filters, Error* error) {
  if (!check(!filters.empty(), error, kInvalid, "Received empty event filters to delete")) return false;
  std::vector<std::pair<int32_t, int32_t>> ids;
  for (const auto& filter : filters) {
    if (!check(filter != nullptr, error, kInvalid, "Received unknown type to delete event filter")) return false;
    ids.emplace_back(filter->audienceID(), filter->filterID());
  }
  return deleteFiltersWithIDs(kZIDEventFiltersTable, ids, error);
}

// Touches the property table only: an event filter with the same audience and filter IDs stays.
bool ZIDDatabase::deletePropertyFilters(const std::vector<std::shared_ptr<ZIDPropertyFilter>>& filters, Error* error) {
  if (!check(!filters.empty(), error, kInvalid, "Received empty property filters to delete")) return false;
  std::vector<std::pair<int32_t, int32_t>> ids;
  for (const auto& filter : filters) {
    if (!check(filter != nullptr, error, kInvalid, "Received unknown type to delete property filter")) return false;
    ids.emplace_back(filter->audienceID(), filter->filterID());
  }
  return deleteFiltersWithIDs(kZIDPropertyFiltersTable, ids, error);
}

bool ZIDDatabase::deleteAllEventFilters(Error* error) {
  return store_->deleteAllRecordsFromTableWithName(kZIDEventFiltersTable, error);
}

bool ZIDDatabase::deleteAllPropertyFilters(Error* error) {
  return store_->deleteAllRecordsFromTableWithName(kZIDPropertyFiltersTable, error);
}

// UNION drops duplicates, so an audience with filters in both tables is listed once. The query
// asks for no order, so callers should not depend on one.
std::optional<std::vector<int32_t>> ZIDDatabase::allAudienceIDs(Error* error) {
  auto records = store_->recordsForQueryParameterValues(
      "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {}, error);
  if (!records) return std::nullopt;
  std::vector<int32_t> ids;
  for (const auto& record : *records) {
    // Distinguishes a missing column from an ID of 0: it fails the whole call and does not return
    // a partial list.
    const Value* id = column(record, "audience_id");
    if (!check(id != nullptr, error, kInvalid, "Received nil audience ID for querying all audience IDs"))
      return std::nullopt;
    ids.push_back(static_cast<int32_t>(id->integerValue()));
  }
  return ids;
}

// Maps each audience to its session-scoped filter IDs: rows (3, 7) among the event filters and (3,
// 8) among the property filters give audience 3 the IDs 7 and 8. The result does not tell which
// table an ID came from, and UNION merges a pair present in both into one entry. No matching rows
// give an empty map, a failed query gives nullopt.
std::optional<std::map<int32_t, std::vector<int32_t>>> ZIDDatabase::allSessionScopedFilters(Error* error) {
  auto records = store_->recordsForQueryParameterValues(
      "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION SELECT audience_id, filter_id "
      "FROM property_filters WHERE session_scoped = 1",
      {}, error);
  if (!records) return std::nullopt;
  std::map<int32_t, std::vector<int32_t>> filters;
  for (const auto& record : *records) {
    // Indexing creates the audience's empty list the first time it is seen, so an audience without
    // such a filter has no entry at all.
    filters[static_cast<int32_t>(integerColumn(record, "audience_id", 0))].push_back(
        static_cast<int32_t>(integerColumn(record, "filter_id", 0)));
  }
  return filters;
}

// Null covers both an audience without a stored result and a failed read; only the error tells
// them apart.
std::shared_ptr<ZIDFilterResult> ZIDDatabase::filterResultForAudienceID(int32_t audienceID, Error* error) {
  auto objects =
      dataTypesFromTableWithName(kZIDAudienceFilterValuesTable, "audience_id", Value(audienceID), error,
                                 [error](const ZIDRecord& record) { return filterResultFromRecord(record, error); });
  if (!objects || objects->empty()) return nullptr;
  return objects->front();
}

std::map<int32_t, std::shared_ptr<ZIDFilterResult>> ZIDDatabase::allFilterResults(Error* error) {
  // A failed query reaches the caller's error, but a row that cannot be converted does not,
  // because the lambda passes nullptr for it.
  auto results = allDataTypesFromTableWithName(kZIDAudienceFilterValuesTable, -1, error, [](const ZIDRecord& record) {
    return filterResultFromRecord(record, nullptr);
  });
  std::map<int32_t, std::shared_ptr<ZIDFilterResult>> byAudience;
  // An empty map therefore means either no results or a failed query, so callers that care must
  // look at the error.
  if (!results) return byAudience;
  // Should two rows carry the same audience ID, the later one replaces the earlier.
  for (const auto& result : *results) byAudience[result->audienceID()] = result;
  return byAudience;
}

// Writes row by row like updateFilters(), so results ahead of a bad one have already been written
// when the call fails.
bool ZIDDatabase::updateFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) {
  if (!check(!results.empty(), error, kInvalid, "Received empty filter results to update")) return false;
  for (const auto& result : results) {
    if (!check(result != nullptr, error, kConversion,
               "Received empty filter result for getting dictionary representation") ||
        !check(!result->currentResults().empty(), error, kConversion,
               "Received filter result with empty data for getting dictionary representation"))
      return false;
    // Previous results are optional: an empty blob is stored as a null value, whereas empty
    // current results were refused above.
    ZIDRecord record{
        {"audience_id", result->audienceID()},
        {"current_results", result->currentResults()},
        {"previous_results", result->previousResults().empty() ? Value() : Value(result->previousResults())}};
    if (!store_->upsertRecord(record, kZIDAudienceFilterValuesTable, error)) return false;
  }
  return true;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
bool ZIDDatabase::deleteFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) {
  if (!check(!results.empty(), error, kInvalid, "Received empty filter results to delete")) return false;
  // A set, so an audience listed twice is named once in the statement and the IDs come out in
  // ascending order.
  std::set<int32_t> ids;
  for (const auto& result : results) {
    if (!check(result != nullptr, error, kInvalid, "Received unknown type to delete filter result")) return false;
    ids.insert(result->audienceID());
  }
  std::string list;
  // The comma goes before every ID but the first: results for audiences 5, 2 and 5 give "2,5". The
  // list cannot be empty here because an empty input was refused, so IN always has something to
  // match.
  for (int32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  return store_
      ->deleteRecordsFromTableWithName(kZIDAudienceFilterValuesTable, "audience_id IN (" + list + ")", {}, error)
      .has_value();
}
// Must stay paired with the opening macro above deleteFilterResults(), so that the warning is
// silenced for that function alone.
CORV_GCC_FALSE_POSITIVE_END
