// Fixtures for the audience tests: a measurement database in a sandbox behind a store that can be
// told to fail, adjustable limits, and builders and readers of filters and result records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/measurement/engine/database/ZIDAudienceFilters.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudience.h"
#include "sdk/measurement/messages/ZMPBDynamicFilterResultTimestamp.h"
#include "sdk/measurement/messages/ZMPBEventFilter.h"
#include "sdk/measurement/messages/ZMPBFilter.h"
#include "sdk/measurement/messages/ZMPBPropertyFilter.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/messages/ZMPBSequenceFilterResultTimestamp.h"
#include "sdk/measurement/messages/ZMPBStringFilter.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/reporters/audiences/ZIDAudience.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceResultRecord.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceStore.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceTimestampsCache.h"
#include "tests/sdk/measurement/reporters/ReportersTestSupport.h"

// Limits as plain fields behind the settings interface. The overrides return the current value, so
// a test can lower a limit after the audience object has been built.
struct AudienceTestSettings : ZIDAudienceSettings {
  int32_t audiences = 100, results = 200, filters = 10, parameters = 25;
  int32_t maxAudienceCount() const override { return audiences; }
  int32_t maxFilterResultCount() const override { return results; }
  int32_t maxFiltersPerAudience() const override { return filters; }
  int32_t maxParametersPerFilter() const override { return parameters; }
};

// The database store with operations that can be made to fail (with an error, as the database does).
class FailingAudienceStore : public ZIDAudienceDatabaseStore {
 public:
  using ZIDAudienceDatabaseStore::ZIDAudienceDatabaseStore;
  // Holds the operation names that the overrides pass to fails(). These are not always the method
  // names ("eventFilters", "filterResult"), and a name that matches none of them makes nothing
  // fail.
  std::set<std::string> failing;

  std::optional<std::vector<std::shared_ptr<ZIDEventFilter>>> eventFiltersForEventName(const std::string& name,
                                                                                       Error* error) override {
    if (fails("eventFilters", error)) return std::nullopt;
    return ZIDAudienceDatabaseStore::eventFiltersForEventName(name, error);
  }
  std::shared_ptr<ZIDFilterResult> filterResultForAudienceID(int32_t audienceID, Error* error) override {
    // Null is also the answer for an audience without a stored result, so the error that fails()
    // sets is what marks this one as a failure.
    if (fails("filterResult", error)) return nullptr;
    return ZIDAudienceDatabaseStore::filterResultForAudienceID(audienceID, error);
  }
  std::map<int32_t, std::shared_ptr<ZIDFilterResult>> allFilterResults(Error* error) override {
    // An empty map would also be the answer when there are no results; here too the error makes
    // the difference.
    if (fails("allFilterResults", error)) return {};
    return ZIDAudienceDatabaseStore::allFilterResults(error);
  }
  bool updateFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) override {
    if (fails("updateFilterResults", error)) return false;
    return ZIDAudienceDatabaseStore::updateFilterResults(results, error);
  }
  bool deleteFilterResults(const std::vector<std::shared_ptr<ZIDFilterResult>>& results, Error* error) override {
    if (fails("deleteFilterResults", error)) return false;
    return ZIDAudienceDatabaseStore::deleteFilterResults(results, error);
  }
  bool deleteAllEventFilters(Error* error) override {
    if (fails("deleteAllEventFilters", error)) return false;
    return ZIDAudienceDatabaseStore::deleteAllEventFilters(error);
  }

 private:
  // Sets the error and answers true when the operation is listed. The overrides then return before
  // calling the base class, so a simulated failure never touches the database.
  bool fails(const std::string& operation, Error* error) {
    if (!failing.count(operation)) return false;
    setError(error, Error("com.zoderi.zud.measurement.ErrorDomain", 2));
    return true;
  }
};

// Fields are named in designated initializers such as {.dynamic = true, .session = true}, which
// must follow the declaration order. The struct stands outside the fixture because default member
// initializers of a nested struct cannot be used in the enclosing class's default arguments, such
// as Flags flags = {}.
struct AudienceFilterFlags {
  bool dynamic = false, sequence = false, session = false;
};

// Base fixture for audience tests. Evaluation runs through audience_ and the store that can fail,
// while the readers and storeResult go to the same database directly. Tests can therefore prepare
// and inspect rows whatever failures are set.
class AudienceTest : public ::testing::Test {
 public:
  using Flags = AudienceFilterFlags;

 protected:
  // Each object needs the one before it: the configuration for the database, the database for the
  // store, and the store and settings for the audience object. A failed assertion here ends the
  // setup, and the test body is not run.
  void SetUp() override {
    config_ = ZIDPersistedConfig::create("com.zoderi.zud.measurement.audience-test");
    ASSERT_TRUE(config_);
    Error error;
    database_ = ZIDDatabase::initWithDatabaseName(kZIDMeasurementDatabaseName, config_, &error);
    ASSERT_TRUE(database_) << error.description();
    store_ = std::make_shared<FailingAudienceStore>(database_);
    settings_ = std::make_shared<AudienceTestSettings>();
    audience_ = ZIDAudience::initWithStore(store_, settings_);
    ASSERT_TRUE(audience_);
  }

  // ---- Builders ----
  static std::shared_ptr<ZMPBFilter> stringValueFilter(const std::string& expression, const char* parameter = nullptr) {
    auto string = ZMPBStringFilter::initWithMessageInfo();
    ZMPBSetInt32(string.get(), ZMPBStringFilter::match_type, 5);
    ZMPBSetString(string.get(), ZMPBStringFilter::expression, expression);
    ZMPBSetBool(string.get(), ZMPBStringFilter::case_sensitive, true);
    auto filter = ZMPBFilter::initWithMessageInfo();
    ZMPBSetMessage(filter.get(), ZMPBFilter::string_filter, string.get());
    // The parameter name is set for event filters. Property filters leave it out, since there the
    // condition applies to the property's own value.
    if (parameter) ZMPBSetString(filter.get(), ZMPBFilter::param_name, parameter);
    return filter;
  }
  static std::shared_ptr<ZMPBEventFilter> eventFilter(int32_t id, const std::string& name,
                                                      std::vector<std::shared_ptr<ZMPBFilter>> parameters = {},
                                                      Flags flags = {}) {
    auto f = ZMPBEventFilter::initWithMessageInfo();
    ZMPBSetInt32(f.get(), ZMPBEventFilter::filter_id, id);
    ZMPBSetString(f.get(), ZMPBEventFilter::event_name, name);
    // With no parameters the field is left unset instead of holding an empty array; such a filter
    // matches on the event name alone.
    if (!parameters.empty()) ZMPBSetMessageArray(f.get(), ZMPBEventFilter::filters, parameters);
    ZMPBSetBool(f.get(), ZMPBEventFilter::dynamic, flags.dynamic);
    ZMPBSetBool(f.get(), ZMPBEventFilter::sequence, flags.sequence);
    ZMPBSetBool(f.get(), ZMPBEventFilter::session_scoped, flags.session);
    return f;
  }
  static std::shared_ptr<ZMPBPropertyFilter> propertyFilter(int32_t id, const std::string& name,
                                                            const std::string& expression, Flags flags = {}) {
    auto f = ZMPBPropertyFilter::initWithMessageInfo();
    ZMPBSetInt32(f.get(), ZMPBPropertyFilter::filter_id, id);
    ZMPBSetString(f.get(), ZMPBPropertyFilter::property_name, name);
    // The condition is built without a parameter name, and the temporary filter lives until this
    // whole statement ends.
    ZMPBSetMessage(f.get(), ZMPBPropertyFilter::filter, stringValueFilter(expression).get());
    ZMPBSetBool(f.get(), ZMPBPropertyFilter::dynamic, flags.dynamic);
    ZMPBSetBool(f.get(), ZMPBPropertyFilter::sequence, flags.sequence);
    ZMPBSetBool(f.get(), ZMPBPropertyFilter::session_scoped, flags.session);
    return f;
  }
  static std::shared_ptr<ZMPBAudience> audience(int32_t id, std::vector<std::shared_ptr<ZMPBEventFilter>> events,
                                                std::vector<std::shared_ptr<ZMPBPropertyFilter>> properties = {}) {
    auto a = ZMPBAudience::initWithMessageInfo();
    ZMPBSetInt32(a.get(), ZMPBAudience::audience_id, id);
    // As in eventFilter, an empty list leaves its field unset, so an audience may have filters of
    // just one kind.
    if (!events.empty()) ZMPBSetMessageArray(a.get(), ZMPBAudience::event_filters, events);
    if (!properties.empty()) ZMPBSetMessageArray(a.get(), ZMPBAudience::property_filters, properties);
    return a;
  }
  static std::shared_ptr<ZIDUserAttribute> property(const std::string& name, const std::string& value, double time) {
    auto made = ZIDUserAttribute::initWithOrigin("app", name, ZIDValue::initWithString(Value(value)), time);
    // The non-fatal check is needed because gtest's ASSERT macros do not compile in a function
    // that returns a value. A failed build is reported here, and the null pointer still goes back
    // to the caller.
    EXPECT_TRUE(made) << name;
    return made;
  }
  // Evaluates one event and returns the audience object's answer, which is false when the store
  // fails. A non-empty parameterValue becomes the single parameter "p"; an empty one means no
  // parameters at all, so this helper cannot send an empty text.
  bool logEvent(const std::string& name, double time, ZIDAudienceTimestampsCache* cache = nullptr,
                const std::string& parameterValue = "") {
    ZIDEventParameters parameters;
    if (!parameterValue.empty()) parameters["p"] = ZIDValue::initWithString(Value(parameterValue));
    return audience_->evaluateFiltersForEventName(name, parameters, nullptr, time, cache);
  }

  // ---- Readers ----
  std::shared_ptr<ZIDFilterResult> stored(int32_t audienceID) {
    Error error;
    return database_->filterResultForAudienceID(audienceID, &error);
  }
  static std::shared_ptr<ZMPBResultData> record(const Data& data) { return ZIDDecodeResultData(data); }
  // Gives the 64-bit words of one field, status or results. Filter n is bit n % 64 of word n / 64,
  // so filters 0 and 3 together read as 0b1001. A missing record gives no words.
  std::vector<uint64_t> words(int32_t audienceID, int32_t slot) {
    auto result = stored(audienceID);
    return result ? ZIDResultWords(record(result->currentResults()).get(), slot) : std::vector<uint64_t>{};
  }
  bool holds(int32_t audienceID, int32_t filterID) {
    auto result = stored(audienceID);
    // The record may be null here, which isFilterResult answers with false. A false answer can
    // therefore mean not stored, not evaluated or evaluated as false; tests that need to tell
    // these apart read the words.
    return ZIDAudience::isFilterResult(result.get(), filterID);
  }
  static std::map<int32_t, int64_t> dynamicTimes(const ZMPBResultData* data) {
    std::map<int32_t, int64_t> out;
    auto entries =
        ZMPBGetMessageArray<ZMPBDynamicFilterResultTimestamp>(data, ZMPBResultData::dynamic_filter_timestamps);
    for (const auto& e : entries.value_or(std::vector<std::shared_ptr<ZMPBDynamicFilterResultTimestamp>>{})) {
      // Slot 0 of an entry is the filter ID and slot 1 its time. If an ID came up twice, the later
      // entry would win.
      out[ZMPBGetInt32(e.get(), 0)] = ZMPBGetInt64(e.get(), 1);
    }
    return out;
  }
  static std::map<int32_t, std::vector<int64_t>> sequenceTimes(const ZMPBResultData* data) {
    std::map<int32_t, std::vector<int64_t>> out;
    auto entries =
        ZMPBGetMessageArray<ZMPBSequenceFilterResultTimestamp>(data, ZMPBResultData::sequence_filter_timestamps);
    for (const auto& e : entries.value_or(std::vector<std::shared_ptr<ZMPBSequenceFilterResultTimestamp>>{})) {
      auto& times = out[ZMPBGetInt32(e.get(), 0)];
      // Each entry carries a list of times, and entries with the same filter ID are joined in
      // order. An entry without times still leaves its ID in the map with an empty list.
      for (const Value& v : ZMPBGetArray(e.get(), 1).value_or(Value::Array{})) times.push_back(v.integerValue());
    }
    return out;
  }
  // A stored result whose status and result words are as given.
  void storeResult(int32_t audienceID, std::vector<uint64_t> status, std::vector<uint64_t> results,
                   const Data& previous = {}) {
    // Builds the record by hand, without any evaluation, so it can stand for audiences that have
    // no definition. It has no timestamps, just the two word arrays.
    auto data = ZMPBResultData::initWithMessageInfo();
    ZIDSetResultWords(data.get(), ZMPBResultData::status, status);
    ZIDSetResultWords(data.get(), ZMPBResultData::results, results);
    Error error;
    // A failed assertion leaves this helper but not the calling test, which goes on with the
    // failure recorded.
    ASSERT_TRUE(database_->updateFilterResults(
        {ZIDFilterResult::initWithAudienceID(audienceID, ZIDEncodeResultData(data.get()), previous)}, &error))
        << error.description();
  }

  // Declared first, so it is built before the database objects and destroyed after them.
  ReportersTestEnvironment env_;
  std::shared_ptr<ZIDPersistedConfig> config_;
  // Shared with store_, so what the audience object writes is visible to the readers at once.
  std::shared_ptr<ZIDDatabase> database_;
  std::shared_ptr<FailingAudienceStore> store_;
  std::shared_ptr<AudienceTestSettings> settings_;
  std::shared_ptr<ZIDAudience> audience_;
};
