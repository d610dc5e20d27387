// The audience store over the measurement database, and the limits from the remote configuration.
#include "sdk/measurement/reporters/audiences/ZIDAudienceStore.h"

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDAudienceFilters.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"

// Passes audience queries and writes on to the measurement database, handing back its answers and
// errors unchanged. The exception is the update of filter results, which gets a transaction of its
// own when none is open. The forwarding methods use database_ unchecked, so the store must be
// built with a non-null database. The settings at the end answer from the remote configuration
// when there is one and from the base class defaults otherwise.
std::optional<std::vector<std::shared_ptr<ZIDEventFilter>>>
ZIDAudienceDatabaseStore::eventFiltersForEventName(const std::string& eventName, Error* error) {
  return database_->eventFiltersForEventName(eventName, error);
}

std::optional<std::vector<std::shared_ptr<ZIDPropertyFilter>>>
ZIDAudienceDatabaseStore::propertyFiltersForPropertyName(const std::string& propertyName, Error* error) {
  return database_->propertyFiltersForPropertyName(propertyName, error);
}

// A null answer has two meanings, no result or a failed query, and only the error tells them
// apart.
std::shared_ptr<ZIDFilterResult> ZIDAudienceDatabaseStore::filterResultForAudienceID(int32_t audienceID, Error* error) {
  return database_->filterResultForAudienceID(audienceID, error);
}

// An empty map may likewise mean a failure, so the caller has to look at the error as well.
std::map<int32_t, std::shared_ptr<ZIDFilterResult>> ZIDAudienceDatabaseStore::allFilterResults(Error* error) {
  return database_->allFilterResults(error);
}

bool ZIDAudienceDatabaseStore::updateFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results,
                                                   Error* error) {
  // The database writes row by row; unless the caller already holds a transaction (they do not
  // nest), one of our own keeps a failure half-way from leaving some audiences updated.
  if (database_->store() && database_->store()->isInTransaction())
    return database_->updateFilterResults(results, error);
  // Collects the row update's error apart from the caller's, so that a transaction that fails
  // without one can be told from a failed update. In that case the domain is still empty and the
  // caller gets a general error with code 3. On success the caller's error is not touched.
  Error stepError;
  bool ok = database_->performTransaction([&] { return database_->updateFilterResults(results, &stepError); });
  if (!ok) setError(error, stepError.domain().empty() ? Error(kZIDErrorDomain, 3) : stepError);
  return ok;
}

// No transaction is opened here, unlike in updateFilterResults.
bool ZIDAudienceDatabaseStore::deleteFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results,
                                                   Error* error) {
  return database_->deleteFilterResults(results, error);
}

std::optional<std::vector<int32_t>> ZIDAudienceDatabaseStore::allAudienceIDs(Error* error) {
  return database_->allAudienceIDs(error);
}

std::optional<std::map<int32_t, std::vector<int32_t>>> ZIDAudienceDatabaseStore::allSessionScopedFilters(Error* error) {
  return database_->allSessionScopedFilters(error);
}

bool ZIDAudienceDatabaseStore::deleteAllEventFilters(Error* error) { return database_->deleteAllEventFilters(error); }

bool ZIDAudienceDatabaseStore::deleteAllPropertyFilters(Error* error) {
  return database_->deleteAllPropertyFilters(error);
}

bool ZIDAudienceDatabaseStore::updateEventFilters(const std::vector<std::shared_ptr<ZIDEventFilter>>& filters,
                                                  Error* error) {
  return database_->updateEventFilters(filters, error);
}

bool ZIDAudienceDatabaseStore::updatePropertyFilters(const std::vector<std::shared_ptr<ZIDPropertyFilter>>& filters,
                                                     Error* error) {
  return database_->updatePropertyFilters(filters, error);
}

// Replaces the base class version, which answers nullptr for every name, so event-count filters
// see the stored counters.
std::shared_ptr<ZIDEventAggregates> ZIDAudienceDatabaseStore::eventAggregatesWithName(const std::string& name,
                                                                                      Error* error) {
  return database_->eventAggregatesWithName(name, error);
}

// Without a configuration the answer is the default, 100. The qualified call matters here and in
// the three methods below: an unqualified one would be dispatched back to this override and
// recurse without end.
int32_t ZIDAudienceRemoteSettings::maxAudienceCount() const {
  return config_ ? config_->maxAudienceCount() : ZIDAudienceSettings::maxAudienceCount();
}
int32_t ZIDAudienceRemoteSettings::maxFilterResultCount() const {
  return config_ ? config_->maxFilterResultCount() : ZIDAudienceSettings::maxFilterResultCount();
}
int32_t ZIDAudienceRemoteSettings::maxFiltersPerAudience() const {
  return config_ ? config_->maxFiltersPerAudience() : ZIDAudienceSettings::maxFiltersPerAudience();
}
int32_t ZIDAudienceRemoteSettings::maxParametersPerFilter() const {
  return config_ ? config_->maxParametersPerFilter() : ZIDAudienceSettings::maxParametersPerFilter();
}
