// Audience definitions and the evaluation of events and user properties against their filters.
#include "sdk/measurement/reporters/audiences/ZIDAudience.h"

#include "sdk/measurement/engine/database/ZIDAudienceFilters.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudience.h"
#include "sdk/measurement/messages/ZMPBDynamicFilterResultTimestamp.h"
#include "sdk/measurement/messages/ZMPBEventFilter.h"
#include "sdk/measurement/messages/ZMPBFilter.h"
#include "sdk/measurement/messages/ZMPBPropertyFilter.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/messages/ZMPBSequenceFilterResultTimestamp.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/log/ZIDLogFormatters.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDNameTables.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceResultRecord.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceStore.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceTimestampsCache.h"

namespace {

// Takes any number of contexts, for the messages here that log more than one value. Their order
// has to match the order named at the end of the message text.
void logContexts(int64_t level, int64_t code, const std::string& message, std::vector<Value> contexts = {}) {
  ZIDMonitor::sharedMonitor()->logWithLevelContexts(level, code, message, contexts);
}

// A name without an entry in `map` is returned unchanged, so custom names and names already in
// internal form pass through.
std::string internalName(const std::string& name, const ZIDNameMap& map) {
  auto found = map.find(name);
  return found == map.end() ? name : found->second;
}

// How a read or evaluation pass tells its two kinds of filter apart.
struct FilterKind {
  // The two constants below fill these fields by position, so a field added or moved here has to
  // be matched in both. The codes and the messages stand in the same order.
  int64_t queryFailed, resultFailed, saveFailed, corruptData;
  const char* queryMessage;
  const char* resultMessage;
  const char* saveMessage;
  const char* corruptMessage;
  // Applied to the event or property name before it is logged, so the shared code need not know
  // which kind of name it holds.
  std::string (*nameForLog)(const Value&);
};

// The context lists named in these texts are filled in `evaluateFilters` and `decodeFilter`, which
// serve both kinds. Changing the order of the contexts there means changing the texts of both
// constants.
const FilterKind kEventKind{
    6000,
    6001,
    6003,
    6035,
    "Unable to query event filters for event. Event will not be evaluated. Event name, error",
    "Unable to query filter result for audience. Event will not be evaluated. Event name, error",
    "Unable to save updated Audience filter results. Event will not be evaluated. Event name, "
    "error",
    "Event filter contains no data or corrupt data. Event will not be evaluated. Event name, "
    "filter ID, audience ID, dynamic",
    ZIDEventNameForLog};

const FilterKind kPropertyKind{
    6004,
    6005,
    6007,
    6036,
    "Unable to query property filters for property. Property will not be evaluated. Property name, error",
    "Unable to query filter result for audience. Property will not be evaluated. Property name, error",
    "Unable to save updated Audience filter results. User property will not be evaluated. User property name, error",
    "User property filter contains no data or corrupt data. User property will not be evaluated. User property name, "
    "filter ID, audience ID, dynamic",
    ZIDUserPropertyNameForLog};

// The shared pass over the filters stored for one name: `evaluate` answers the filter's new value
// (nullopt: leave it unchanged) given whether it holds now, and records its time in the cache.
template <class Filter, class Evaluate>
bool evaluateFilters(ZIDAudienceStore& store, const FilterKind& kind, const std::string& name,
                     const std::vector<std::shared_ptr<Filter>>& filters, ZIDAudienceTimestampsCache& cache,
                     const Evaluate& evaluate) {
  // Results to be saved, one per audience. Nothing is written until every filter has been handled,
  // so a failed read partway leaves the stored rows as they were.
  std::map<int32_t, std::shared_ptr<ZIDFilterResult>> updated;
  // Results read from the store but not changed so far. They spare a second query when several
  // filters belong to one audience, and they are not saved unless a filter gives a new value.
  std::map<int32_t, std::shared_ptr<ZIDFilterResult>> read;
  for (const auto& filter : filters) {
    // Stored rows passed the definition check; a negative ID has no bit to keep.
    if (!filter || filter->filterID() < 0) continue;
    const int32_t audienceID = filter->audienceID();
    std::shared_ptr<ZIDFilterResult> current;
    // The changed result has to be looked up first, so that each filter builds on the one before
    // it. If filters 1 and 2 of an audience both become true, the second starts from the record
    // that already has the bit of the first; starting from the stored row would lose that bit.
    if (auto found = updated.find(audienceID); found != updated.end()) {
      current = found->second;
    } else if (auto seen = read.find(audienceID); seen != read.end()) {
      current = seen->second;
    } else {
      Error error;
      current = store.filterResultForAudienceID(audienceID, &error);
      // Null without an error means that the audience has no row yet. The pass goes on with a null
      // `current`, and the first new value creates the record.
      if (!current && !error.domain().empty()) {
        logContexts(1, kind.resultFailed, kind.resultMessage, {kind.nameForLog(Value(name)), error.description()});
        return false;
      }
      // A missing row is not remembered, so until a filter gives a value the next filter of that
      // audience asks the store again.
      if (current) read[audienceID] = current;
    }
    const bool holds = ZIDAudience::isFilterResult(current.get(), filter->filterID());
    std::optional<bool> newValue = evaluate(*filter, holds, current.get());
    // An unchanged filter adds nothing to `updated`, so an audience whose filters all answer
    // nullopt is not written.
    if (!newValue) continue;
    // The record's times are taken from the cache, so `evaluate` must have loaded the stored times
    // and added the new one before it returns a value. Both evaluators below do so before each
    // return that carries one.
    updated[audienceID] =
        ZIDAudience::updatedFilterResultWithFilterID(filter->filterID(), audienceID, current.get(), *newValue, &cache);
    read.erase(audienceID);
  }
  // No filters for the name, or none with a new value, counts as success without a write.
  if (updated.empty()) return true;
  std::vector<std::shared_ptr<ZIDFilterResult>> results;
  for (auto& [audienceID, result] : updated) results.push_back(result);
  Error error;
  if (!store.updateFilterResults(results, &error)) {
    logContexts(1, kind.saveFailed, kind.saveMessage, {kind.nameForLog(Value(name)), error.description()});
    return false;
  }
  return true;
}

// Returns null, after logging, when the stored definition is empty or cannot be parsed. The
// evaluators turn that null into nullopt, so one bad definition leaves its own bits alone and the
// other filters of the same name are still evaluated.
template <class Message, class Filter>
std::shared_ptr<Message> decodeFilter(const Filter& filter, const FilterKind& kind, const std::string& name) {
  auto message = filter.data().empty() ? nullptr : Message::initWithBuffer(filter.data());
  if (!message) {
    logContexts(1, kind.corruptData, kind.corruptMessage,
                {kind.nameForLog(Value(name)), Value(filter.filterID()), Value(filter.audienceID()),
                 Value(filter.isDynamic())});
  }
  return message;
}

}  // namespace

std::shared_ptr<ZIDAudience> ZIDAudience::initWithDatabase(std::shared_ptr<ZIDDatabase> database,
                                                           std::shared_ptr<const ZIDAudienceSettings> settings) {
  // Without a database there is no audience object, so callers have to check for null.
  // `initWithStore` keeps the same rule and takes any other store.
  if (!database) return nullptr;
  return initWithStore(std::make_shared<ZIDAudienceDatabaseStore>(std::move(database)), std::move(settings));
}

std::shared_ptr<ZIDAudience> ZIDAudience::initWithStore(std::shared_ptr<ZIDAudienceStore> store,
                                                        std::shared_ptr<const ZIDAudienceSettings> settings) {
  if (!store) return nullptr;
  return std::make_shared<ZIDAudience>(std::move(store), std::move(settings));
}

// Null settings are replaced by default ones, which is why the methods read `settings_` without a
// check. A null store is turned away by the factories and not here, so the object should be made
// through them.
ZIDAudience::ZIDAudience(std::shared_ptr<ZIDAudienceStore> store, std::shared_ptr<const ZIDAudienceSettings> settings)
    : store_(std::move(store)),
      settings_(settings ? std::move(settings) : std::make_shared<const ZIDAudienceSettings>()) {}

// ---- Definitions ----

bool ZIDAudience::updateAudiences(const std::vector<std::shared_ptr<ZMPBAudience>>& audiences) {
  const int32_t maxAudienceCount = settings_->maxAudienceCount();
  // A negative maximum counts as 0. Too long a list is refused as a whole: with a maximum of 2,
  // three audiences save nothing, and the filters already stored stay in use. The call still
  // returns true, so true does not prove that the definitions were saved. An empty list passes and
  // removes all stored filters.
  if (audiences.size() > static_cast<size_t>(std::max(maxAudienceCount, 0))) {
    logContexts(2, 6008, "Configuration contains too many audiences. Audiences will not be saved. Audience count",
                {Value(static_cast<long long>(audiences.size()))});
    return true;
  }
  const ZIDAudienceLimits limits{settings_->maxFiltersPerAudience(), settings_->maxParametersPerFilter()};
  // Holds the IDs of audiences that passed the check. It goes into the check of each later
  // audience and afterwards tells the cleanup which results must stay.
  std::set<int32_t> accepted;
  std::vector<std::shared_ptr<ZIDEventFilter>> eventFilters;
  std::vector<std::shared_ptr<ZIDPropertyFilter>> propertyFilters;
  for (const auto& audience : audiences) {
    Error error;
    // The check runs before any name is rewritten, so it sees the names as they were configured.
    if (!audience || !ZIDValidateAudience(audience.get(), accepted, limits, &error)) {
      logContexts(
          2, 6009, "Audience definition is invalid. Audience will not be saved. Audience, error",
          {audience ? Value(ZMPBGetInt32(audience.get(), ZMPBAudience::audience_id)) : Value(), error.description()});
      continue;
    }
    const int32_t audienceID = ZMPBGetInt32(audience.get(), ZMPBAudience::audience_id);
    accepted.insert(audienceID);

    auto events = ZMPBGetMessageArray<ZMPBEventFilter>(audience.get(), ZMPBAudience::event_filters);
    for (const auto& filter : events.value_or(std::vector<std::shared_ptr<ZMPBEventFilter>>{})) {
      std::string eventName = ZMPBGetString(filter.get(), ZMPBEventFilter::event_name).value_or("");
      // Events are looked up at evaluation by the name stored with the row, so the internal name
      // has to be in place there. It is also set in the message before `protoBuffer()` is called,
      // which keeps the row's name and the encoded filter in agreement.
      eventName = internalName(eventName, ZIDPublicToInternalEventNameMap());
      ZMPBSetString(filter.get(), ZMPBEventFilter::event_name, eventName);
      auto parameters = ZMPBGetMessageArray<ZMPBFilter>(filter.get(), ZMPBEventFilter::filters);
      if (parameters && !parameters->empty()) {
        // The parameter list is written back to the filter only if at least one name had a
        // replacement. Parameters without a name, or with a name not in the map, stay as they are.
        bool replaced = false;
        for (const auto& parameter : *parameters) {
          auto parameterName = ZMPBGetString(parameter.get(), ZMPBFilter::param_name);
          if (!parameterName) continue;
          auto found = ZIDPublicToInternalParameterNameMap().find(*parameterName);
          if (found == ZIDPublicToInternalParameterNameMap().end()) continue;
          ZMPBSetString(parameter.get(), ZMPBFilter::param_name, found->second);
          replaced = true;
        }
        if (replaced) ZMPBSetMessageArray(filter.get(), ZMPBEventFilter::filters, *parameters);
      }
      // Must come after all the renaming above, since the definition is encoded here and later
      // evaluation decodes these bytes. The scope, dynamic and sequence flags are stored beside
      // them so that evaluators can test them without decoding.
      eventFilters.push_back(ZIDEventFilter::initWithAudienceID(
          audienceID, ZMPBGetInt32(filter.get(), ZMPBEventFilter::filter_id), eventName,
          filter->protoBuffer().value_or(Data{}), ZMPBGetBool(filter.get(), ZMPBEventFilter::session_scoped),
          ZMPBGetBool(filter.get(), ZMPBEventFilter::dynamic), ZMPBGetBool(filter.get(), ZMPBEventFilter::sequence)));
    }

    auto properties = ZMPBGetMessageArray<ZMPBPropertyFilter>(audience.get(), ZMPBAudience::property_filters);
    for (const auto& filter : properties.value_or(std::vector<std::shared_ptr<ZMPBPropertyFilter>>{})) {
      std::string propertyName = ZMPBGetString(filter.get(), ZMPBPropertyFilter::property_name).value_or("");
      // Same order as for events: map the name, set it in the message, then encode. Otherwise the
      // lookup by property name and the decoded filter could disagree.
      propertyName = internalName(propertyName, ZIDReservedUserPropertyNameMap());
      ZMPBSetString(filter.get(), ZMPBPropertyFilter::property_name, propertyName);
      propertyFilters.push_back(ZIDPropertyFilter::initWithAudienceID(
          audienceID, ZMPBGetInt32(filter.get(), ZMPBPropertyFilter::filter_id), propertyName,
          filter->protoBuffer().value_or(Data{}), ZMPBGetBool(filter.get(), ZMPBPropertyFilter::session_scoped),
          ZMPBGetBool(filter.get(), ZMPBPropertyFilter::dynamic),
          ZMPBGetBool(filter.get(), ZMPBPropertyFilter::sequence)));
    }
  }

  // Runs before the old filters are deleted, because it asks the store for the audience IDs it
  // holds now. If it fails, the stored filters have not been touched.
  if (!maybeDeleteStaleFilterResults(accepted)) return false;
  Error error;
  // Both kinds are cleared before anything new is written, so a filter missing from the new list
  // does not stay behind. The writes below are skipped for an empty list.
  if (!store_->deleteAllEventFilters(&error)) {
    logContexts(1, 6010, "Unable to delete existing Audience event filters. Audiences will not be saved. Error",
                {error.description()});
    return false;
  }
  if (!store_->deleteAllPropertyFilters(&error)) {
    logContexts(1, 6011, "Unable to delete existing Audience user property filters. Audiences will not be saved. Error",
                {error.description()});
    return false;
  }
  if (!eventFilters.empty() && !store_->updateEventFilters(eventFilters, &error)) {
    logContexts(1, 6012, "Unable to save Audience event filters. Audiences will not be saved. Error",
                {error.description()});
    return false;
  }
  if (!propertyFilters.empty() && !store_->updatePropertyFilters(propertyFilters, &error)) {
    logContexts(1, 6013, "Unable to save Audience user property filters. Audiences will not be saved. Error",
                {error.description()});
    return false;
  }
  return true;
}

// Removes results of audiences that are neither stored nor newly accepted, but only once the
// number of results exceeds the maximum. Up to then stale results are left in place. The count may
// stay above the maximum afterwards, since results of known audiences are not deleted to reach it.
bool ZIDAudience::maybeDeleteStaleFilterResults(const std::set<int32_t>& newAudienceIDs) {
  Error error;
  auto results = store_->allFilterResults(&error);
  if (!error.domain().empty()) {
    logContexts(1, 6015, "Unable to query Audience filter results. Audiences will not be saved. Error",
                {error.description()});
    return false;
  }
  const int32_t maxFilterResultCount = settings_->maxFilterResultCount();
  // A count equal to the maximum is still allowed, and a negative maximum counts as 0.
  if (results.size() <= static_cast<size_t>(std::max(maxFilterResultCount, 0))) return true;
  logContexts(3, 6016,
              "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result count, "
              "max filter result count",
              {Value(static_cast<long long>(results.size())), Value(maxFilterResultCount)});
  auto storedIDs = store_->allAudienceIDs(&error);
  if (!storedIDs) {
    logContexts(1, 6017, "Unable to query current Audience IDs. Audiences will not be saved. Error",
                {error.description()});
    return false;
  }
  // Stored and new IDs are joined. With results for audiences 1, 2 and 3, audience 1 stored and
  // audience 2 new, only the result of 3 is deleted. Audience 1 keeps its result in this pass even
  // if the new list drops it.
  std::set<int32_t> kept(storedIDs->begin(), storedIDs->end());
  kept.insert(newAudienceIDs.begin(), newAudienceIDs.end());
  std::vector<std::shared_ptr<ZIDFilterResult>> stale;
  for (const auto& [audienceID, result] : results) {
    if (result && !kept.count(audienceID)) stale.push_back(result);
  }
  if (stale.empty()) return true;
  if (!store_->deleteFilterResults(stale, &error)) {
    logContexts(1, 6018, "Unable to delete stale Audience filter results. Audiences will not be saved. Error",
                {error.description()});
    return false;
  }
  return true;
}

// ---- Evaluation ----

bool ZIDAudience::evaluateFiltersForEvent(const ZIDEvent& event, const ZIDEventAggregates* eventAggregates,
                                          ZIDAudienceTimestampsCache* audienceTimestampsCache) {
  // Values are unwrapped into the form the filters are evaluated on. A parameter that gives no
  // value view is left out, so the evaluation sees it as absent.
  ZIDEventParameters parameters;
  for (const auto& [name, value] : event.parameters()) {
    if (auto inner = ZIDValueView::of(value)) parameters[name] = inner->retained();
  }
  return evaluateFiltersForEventName(event.name(), parameters, eventAggregates, event.timestamp(),
                                     audienceTimestampsCache);
}

// Finds the filters stored under the name and runs the shared pass with the rules for events. The
// name must be in internal form, as that is how `updateAudiences` stores it. Returns false only
// when the store fails; filters that do not match, cannot be decoded or give no answer still end
// in true.
bool ZIDAudience::evaluateFiltersForEventName(const std::string& eventName, const ZIDEventParameters& eventParameters,
                                              const ZIDEventAggregates* eventAggregates, double eventTimestamp,
                                              ZIDAudienceTimestampsCache* audienceTimestampsCache) {
  Error error;
  auto filters = store_->eventFiltersForEventName(eventName, &error);
  if (!filters) {
    logContexts(1, 6000, kEventKind.queryMessage, {ZIDEventNameForLog(Value(eventName)), error.description()});
    return false;
  }
  // Used when the caller brings no cache, and gone after this call. A caller that evaluates
  // several events or properties can pass one cache so that times gathered in one call are there
  // for the next.
  ZIDAudienceTimestampsCache ownCache;
  ZIDAudienceTimestampsCache& cache = audienceTimestampsCache ? *audienceTimestampsCache : ownCache;
  return evaluateFilters(
      *store_, kEventKind, eventName, *filters, cache,
      [&](const ZIDEventFilter& filter, bool holds, const ZIDFilterResult* current) -> std::optional<bool> {
        // A plain filter that already holds cannot change any more, so it is skipped before its
        // definition is decoded. Dynamic and sequence filters go on because each further match has
        // a time to record, and session-scoped ones are evaluated again as well.
        if (holds && !filter.isDynamic() && !filter.isSequence() && !filter.isSessionScoped()) return std::nullopt;
        auto message = decodeFilter<ZMPBEventFilter>(filter, kEventKind, eventName);
        if (!message) return std::nullopt;
        ZIDFilterAnswer answer =
            ZIDEvaluateEventFilter(message.get(), filter.eventName(), eventParameters, eventAggregates);
        // No answer differs from false: the filter's bits stay untouched, whereas false marks the
        // filter as evaluated.
        if (!answer) return std::nullopt;
        // The stored times must be in the cache before the new one is added, because the updated
        // record takes its times from the cache. A false answer needs this too, since its record
        // is rewritten as well.
        cache.populateCachedTimestamps(current, filter.audienceID());
        if (*answer) cache.addEvaluationTimestamp(eventTimestamp, filter);
        // An event filter, once true, is not turned off by a later event.
        return *answer || holds;
      });
}

// Works like the event pass except for a false answer. A dynamic filter that is not session-scoped
// is set to false, while any other filter keeps the value it had. For example, a sequence filter
// that holds stays true when the property stops matching, and a dynamic one turns false.
bool ZIDAudience::evaluateFiltersForUserProperty(const ZIDUserAttribute& userProperty,
                                                 ZIDAudienceTimestampsCache* audienceTimestampsCache,
                                                 double evaluationTimestamp) {
  const std::string& propertyName = userProperty.name();
  Error error;
  auto filters = store_->propertyFiltersForPropertyName(propertyName, &error);
  if (!filters) {
    logContexts(1, 6004, kPropertyKind.queryMessage,
                {ZIDUserPropertyNameForLog(Value(propertyName)), error.description()});
    return false;
  }
  ZIDAudienceTimestampsCache ownCache;
  ZIDAudienceTimestampsCache& cache = audienceTimestampsCache ? *audienceTimestampsCache : ownCache;
  return evaluateFilters(
      *store_, kPropertyKind, propertyName, *filters, cache,
      [&](const ZIDPropertyFilter& filter, bool holds, const ZIDFilterResult* current) -> std::optional<bool> {
        // Plain means that there are no match times to collect. Together with not being
        // session-scoped, this lets a filter that holds be skipped without decoding it.
        const bool plain = !filter.isDynamic() && !filter.isSequence();
        if (holds && plain && !filter.isSessionScoped()) return std::nullopt;
        auto message = decodeFilter<ZMPBPropertyFilter>(filter, kPropertyKind, propertyName);
        if (!message) return std::nullopt;
        ZIDFilterAnswer answer = ZIDEvaluatePropertyFilter(message.get(), &userProperty);
        if (!answer) return std::nullopt;
        if (!*answer && holds && plain && !filter.isSessionScoped()) return std::nullopt;
        // Loaded for both answers, since a false one also rewrites the record and would otherwise
        // do so without the stored times.
        cache.populateCachedTimestamps(current, filter.audienceID());
        if (*answer) {
          // Only a match has a time. The caller chooses it, so it need not be the time at which
          // the property was set.
          cache.addEvaluationTimestamp(evaluationTimestamp, filter);
          return true;
        }
        // Only a dynamic property filter follows the property back to false.
        return filter.isDynamic() && !filter.isSessionScoped() ? false : holds;
      });
}

// Takes the first value present in the order text, double, integer. Returns null for a null
// property or one with none of these, so callers need a check.
std::shared_ptr<ZIDUserAttribute> ZIDUserAttributeFromNanoUserProperty(const ZMPBUserAttribute* property) {
  if (!property) return nullptr;
  std::shared_ptr<ZIDValue> value;
  if (auto text = ZMPBGetString(property, ZMPBUserAttribute::string_value)) {
    value = ZIDValue::initWithString(Value(*text));
  } else if (ZMPBHasField(property, ZMPBUserAttribute::double_value)) {
    value = ZIDValue::initWithDouble(ZMPBGetDouble(property, ZMPBUserAttribute::double_value));
  } else if (ZMPBHasField(property, ZMPBUserAttribute::int_value)) {
    value = ZIDValue::initWithInt64(ZMPBGetInt64(property, ZMPBUserAttribute::int_value));
  }
  if (!value) return nullptr;
  // The stored time is in milliseconds and the attribute takes seconds. The cast to double comes
  // before the division, so 1500 gives 1.5 and not 1.
  return ZIDUserAttribute::initWithOrigin(
      "", ZMPBGetString(property, ZMPBUserAttribute::name).value_or(""), value,
      static_cast<double>(ZMPBGetInt64(property, ZMPBUserAttribute::set_timestamp_millis)) / 1000.0);
}

bool ZIDAudience::evaluateFiltersForNanoUserProperty(const ZMPBUserAttribute* userProperty,
                                                     ZIDAudienceTimestampsCache* audienceTimestampsCache,
                                                     std::optional<double> evaluationTime) {
  auto attribute = ZIDUserAttributeFromNanoUserProperty(userProperty);
  if (!attribute) {
    // A property that cannot be read (text that is not UTF-8 from an earlier version's store) meets
    // no filter: it is passed over, and the evaluation of the bundle goes on.
    logContexts(2, 6039, "Could not convert user property from nano format.");
    return true;
  }
  // Without an explicit time, a match is recorded at the time the property was last set.
  return evaluateFiltersForUserProperty(*attribute, audienceTimestampsCache,
                                        evaluationTime.value_or(attribute->lastSetTimestamp()));
}

// ---- Result words ----

bool ZIDAudience::isFilterResult(const ZIDFilterResult* filterResult, int32_t filterID) {
  if (!filterResult || filterResult->currentResults().empty() || filterID < 0) return false;
  auto record = ZIDDecodeResultData(filterResult->currentResults());
  std::vector<uint64_t> status = ZIDResultWords(record.get(), ZMPBResultData::status);
  std::vector<uint64_t> results = ZIDResultWords(record.get(), ZMPBResultData::results);
  // Both arrays are needed to read an outcome, so a record lacking either counts as not holding.
  // Data that does not decode is expected to end here too, as having no words.
  if (status.empty() || results.empty()) {
    logContexts(2, 6023,
                "Audience filter result is non-nil and is missing status or results array. Audience result will not "
                "be bundled. Audience ID, result data",
                {Value(filterResult->audienceID()), Value(filterResult->currentResults())});
    return false;
  }
  const size_t word = static_cast<size_t>(ZIDResultWordIndex(filterID));
  const uint64_t bit = uint64_t{1} << ZIDResultBitIndex(filterID);
  // The status bit is tested first; without it the result bit has no meaning. The range check has
  // to precede the access, since a filter added later may lie beyond the words stored so far.
  if (word >= status.size() || (status[word] & bit) == 0) return false;
  // A record whose result array is shorter than its status array reads the missing words as 0.
  return word < results.size() && (results[word] & bit) != 0;
}

// Builds a new result from the current one with a single filter's outcome changed, and leaves its
// input untouched. Saving is up to the caller. The arrays grow when the filter's word lies past
// their end.
std::shared_ptr<ZIDFilterResult>
ZIDAudience::updatedFilterResultWithFilterID(int32_t filterID, int32_t audienceID,
                                             const ZIDFilterResult* currentFilterResult, bool newEvaluationResult,
                                             const ZIDAudienceTimestampsCache* audienceTimestampsCache) {
  // A negative ID has no bit, so the caller gets an unchanged copy, or null if there was no result
  // to copy.
  if (filterID < 0) { return currentFilterResult ? std::make_shared<ZIDFilterResult>(*currentFilterResult) : nullptr; }
  std::shared_ptr<ZMPBResultData> current;
  if (currentFilterResult && !currentFilterResult->currentResults().empty()) {
    current = ZIDDecodeResultData(currentFilterResult->currentResults());
  }
  // `current` is null for an audience's first result and for data that does not decode. Both
  // arrays then start out empty, and the record is built from this one filter.
  std::vector<uint64_t> status = ZIDResultWords(current.get(), ZMPBResultData::status);
  std::vector<uint64_t> results = ZIDResultWords(current.get(), ZMPBResultData::results);
  const size_t word = static_cast<size_t>(ZIDResultWordIndex(filterID));
  // Both arrays keep one length, whatever a stored record held.
  const size_t length = std::max({status.size(), results.size(), word + 1});
  // Added words are 0, meaning not evaluated. With one status word, no result words and a filter
  // in word 2, both arrays end up three words long.
  status.resize(length, 0);
  results.resize(length, 0);
  const uint64_t bit = uint64_t{1} << ZIDResultBitIndex(filterID);
  // Set for a false outcome as well, since this bit only says that the filter was evaluated.
  // Bundling skips an audience without any status bit, so a false outcome would otherwise never be
  // reported.
  status[word] |= bit;
  if (newEvaluationResult) {
    results[word] |= bit;
  } else {
    // The bit has to be cleared explicitly, because a dynamic property filter can go from true
    // back to false.
    results[word] &= ~bit;
  }

  // The new record starts empty. Only the words and the two lists of times set below carry over,
  // so a slot added to the result data has to be copied here as well.
  auto record = ZMPBResultData::initWithMessageInfo();
  ZIDSetResultWords(record.get(), ZMPBResultData::status, status);
  ZIDSetResultWords(record.get(), ZMPBResultData::results, results);
  // With a cache, the times come from it and not from `current`, which is why the evaluators load
  // the stored times into it first. Sequence times are set only when the cache has a list for this
  // audience.
  if (audienceTimestampsCache) {
    ZMPBSetMessageArray(record.get(), ZMPBResultData::dynamic_filter_timestamps,
                        audienceTimestampsCache->dynamicTimestampsForAudienceID(audienceID));
    if (auto sequence = audienceTimestampsCache->sequenceTimestampsForAudienceID(audienceID)) {
      ZMPBSetMessageArray(record.get(), ZMPBResultData::sequence_filter_timestamps, *sequence);
    }
  } else if (current) {
    // Without a cache the stored times stay as they were.
    for (int32_t slot :
         {int32_t{ZMPBResultData::dynamic_filter_timestamps}, int32_t{ZMPBResultData::sequence_filter_timestamps}}) {
      // The two slots hold different message types, so each is read with its own class. A slot
      // without entries stays unset in the new record.
      auto entries = ZMPBGetArray(current.get(), slot,
                                  slot == ZMPBResultData::dynamic_filter_timestamps
                                      ? &ZMPBDynamicFilterResultTimestamp::messageClass()
                                      : &ZMPBSequenceFilterResultTimestamp::messageClass());
      if (entries) ZMPBSetArray(record.get(), slot, *entries);
    }
  }
  // The previous results pass through unchanged. Evaluation must not move them forward: they stand
  // for what the last bundle reported, and the next bundle compares against them to find changes.
  return ZIDFilterResult::initWithAudienceID(audienceID, ZIDEncodeResultData(record.get()),
                                             currentFilterResult ? currentFilterResult->previousResults() : Data{});
}
