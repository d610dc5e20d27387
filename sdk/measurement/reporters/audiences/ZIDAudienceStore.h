// What audience evaluation needs of the measurement database: the stored filters and per-audience
// results. The engine's database serves it through ZIDAudienceDatabaseStore; tests may put a fake
// in front of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

class ZIDDatabase;
class ZIDEventAggregates;
class ZIDEventFilter;
class ZIDFilterResult;
class ZIDPropertyFilter;

class ZIDAudienceStore {
 public:
  virtual ~ZIDAudienceStore() = default;

  // A query fails when it answers nullopt (or, for the map readers, sets the error).
  virtual std::optional<std::vector<std::shared_ptr<ZIDEventFilter>>>
  eventFiltersForEventName(const std::string& eventName, Error* error) = 0;
  virtual std::optional<std::vector<std::shared_ptr<ZIDPropertyFilter>>>
  propertyFiltersForPropertyName(const std::string& propertyName, Error* error) = 0;
  // nullptr without an error when the audience has no result.
  virtual std::shared_ptr<ZIDFilterResult> filterResultForAudienceID(int32_t audienceID, Error* error) = 0;
  virtual std::map<int32_t, std::shared_ptr<ZIDFilterResult>> allFilterResults(Error* error) = 0;
  // All or nothing: a failure leaves every stored result as it was.
  virtual bool updateFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) = 0;
  virtual bool deleteFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) = 0;
  virtual std::optional<std::vector<int32_t>> allAudienceIDs(Error* error) = 0;
  virtual std::optional<std::map<int32_t, std::vector<int32_t>>> allSessionScopedFilters(Error* error) = 0;
  virtual bool deleteAllEventFilters(Error* error) = 0;
  virtual bool deleteAllPropertyFilters(Error* error) = 0;
  virtual bool updateEventFilters(const std::vector<std::shared_ptr<ZIDEventFilter>>& filters, Error* error) = 0;
  virtual bool updatePropertyFilters(const std::vector<std::shared_ptr<ZIDPropertyFilter>>& filters, Error* error) = 0;
  // The stored counters of an event name (for event-count filters); nullptr when none.
  virtual std::shared_ptr<ZIDEventAggregates> eventAggregatesWithName(const std::string& /*name*/, Error* /*error*/) {
    return nullptr;
  }
};

// The store over the measurement database (held strongly).
class ZIDAudienceDatabaseStore : public ZIDAudienceStore {
 public:
  explicit ZIDAudienceDatabaseStore(std::shared_ptr<ZIDDatabase> database) : database_(std::move(database)) {}

  const std::shared_ptr<ZIDDatabase>& database() const { return database_; }

  std::optional<std::vector<std::shared_ptr<ZIDEventFilter>>> eventFiltersForEventName(const std::string& eventName,
                                                                                       Error* error) override;
  std::optional<std::vector<std::shared_ptr<ZIDPropertyFilter>>>
  propertyFiltersForPropertyName(const std::string& propertyName, Error* error) override;
  std::shared_ptr<ZIDFilterResult> filterResultForAudienceID(int32_t audienceID, Error* error) override;
  std::map<int32_t, std::shared_ptr<ZIDFilterResult>> allFilterResults(Error* error) override;
  bool updateFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) override;
  bool deleteFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) override;
  std::optional<std::vector<int32_t>> allAudienceIDs(Error* error) override;
  std::optional<std::map<int32_t, std::vector<int32_t>>> allSessionScopedFilters(Error* error) override;
  bool deleteAllEventFilters(Error* error) override;
  bool deleteAllPropertyFilters(Error* error) override;
  bool updateEventFilters(const std::vector<std::shared_ptr<ZIDEventFilter>>& filters, Error* error) override;
  bool updatePropertyFilters(const std::vector<std::shared_ptr<ZIDPropertyFilter>>& filters, Error* error) override;
  std::shared_ptr<ZIDEventAggregates> eventAggregatesWithName(const std::string& name, Error* error) override;

 private:
  std::shared_ptr<ZIDDatabase> database_;
};

// The configuration limits audience evaluation reads on every use; the defaults are the remote
// configuration's own.
class ZIDAudienceSettings {
 public:
  virtual ~ZIDAudienceSettings() = default;
  virtual int32_t maxAudienceCount() const { return 100; }
  virtual int32_t maxFilterResultCount() const { return 200; }
  virtual int32_t maxFiltersPerAudience() const { return 10; }
  virtual int32_t maxParametersPerFilter() const { return 25; }
};

class ZIDRemoteConfig;

// The limits as the engine's remote configuration answers them.
class ZIDAudienceRemoteSettings : public ZIDAudienceSettings {
 public:
  explicit ZIDAudienceRemoteSettings(std::shared_ptr<ZIDRemoteConfig> config) : config_(std::move(config)) {}
  int32_t maxAudienceCount() const override;
  int32_t maxFilterResultCount() const override;
  int32_t maxFiltersPerAudience() const override;
  int32_t maxParametersPerFilter() const override;

 private:
  std::shared_ptr<ZIDRemoteConfig> config_;
};
