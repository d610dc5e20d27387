// The write pipeline against the real database: raw events and their metadata, the daily caps,
// name cardinality, safelist, rollouts de-duplication and the blocklist.
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"

#include <algorithm>
#include <future>

#include "platform/dispatch/DispatchQueue.h"
#include "road/EventRoadFixture.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBProgram.h"
#include "sdk/measurement/messages/ZMPBRuntimeEntity.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/identity/ZIDIdentityStore.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"

namespace {

// Program entities: texts, numbers and statements.
using Entity = std::shared_ptr<ZMPBRuntimeEntity>;
Entity textEntity(const std::string& value) {
  auto made = ZMPBRuntimeEntity::initWithMessageInfo();
  ZMPBSetInt32(made.get(), ZMPBRuntimeEntity::type, 1);
  ZMPBSetString(made.get(), ZMPBRuntimeEntity::string_value, value);
  return made;
}
Entity numberEntity(double value) {
  auto made = ZMPBRuntimeEntity::initWithMessageInfo();
  ZMPBSetInt32(made.get(), ZMPBRuntimeEntity::type, 2);
  ZMPBSetDouble(made.get(), ZMPBRuntimeEntity::number_value, value);
  return made;
}
Entity booleanEntity(bool value) {
  auto made = ZMPBRuntimeEntity::initWithMessageInfo();
  ZMPBSetInt32(made.get(), ZMPBRuntimeEntity::type, 3);
  ZMPBSetBool(made.get(), ZMPBRuntimeEntity::boolean_value, value);
  return made;
}
Entity statementEntity(const std::string& command, const std::vector<Entity>& operands = {}) {
  auto made = ZMPBRuntimeEntity::initWithMessageInfo();
  ZMPBSetInt32(made.get(), ZMPBRuntimeEntity::type, 4);
  ZMPBSetString(made.get(), ZMPBRuntimeEntity::statement, command);
  Value::Array list;
  for (const auto& operand : operands) list.push_back(ZMPBMessageValue(operand));
  ZMPBSetArray(made.get(), ZMPBRuntimeEntity::value, list);
  return made;
}
// const edit = require("internal.registerCallback"); edit(0, function (h) { body }, {type: "edit"})
Data editProgram(const std::vector<Entity>& body) {
  std::vector<Entity> function{textEntity(""), statementEntity("7", {textEntity("h")})};
  function.insert(function.end(), body.begin(), body.end());
  auto program = ZMPBProgram::initWithMessageInfo();
  Entity require = statementEntity("require", {textEntity("internal.registerCallback")});
  Entity options = statementEntity("8", {textEntity("type"), textEntity("edit")});
  ZMPBSetArray(program.get(), ZMPBProgram::instructions,
               Value::Array{ZMPBMessageValue(statementEntity("52", {textEntity("edit"), require})),
                            ZMPBMessageValue(
                                statementEntity("edit", {numberEntity(0), statementEntity("51", function), options}))});
  return *program->protoBuffer();
}
// h.setEventName(name); return 0
std::vector<Entity> renaming(const std::string& name) {
  return {statementEntity("2", {statementEntity("15", {textEntity("h")}), textEntity("setEventName"),
                                statementEntity("7", {textEntity(name)})}),
          statementEntity("36", {numberEntity(0)})};
}

class WritePipelineTest : public EventRoadTest {
 protected:
  void SetUp() override {
    EventRoadTest::SetUp();
    pipeline_ = ZIDEventWritePipeline::create(context_);
    ZIDSetInternalEventLogger([this](const std::string&, const std::string& name, const Value::Dictionary& params) {
      const Value* code = params.find("_err");
      auto value = code ? ZIDValue::fromObject(*code) : nullptr;
      errorCodes_.push_back(value ? value->int64Value() : (code && code->isNumber() ? code->integerValue() : -1));
      (void)name;
    });
  }
  void TearDown() override {
    ZIDSetInternalEventLogger(nullptr);
    EventRoadTest::TearDown();
  }

  void log(const std::string& name, const Value::Dictionary& params = {}, const std::string& origin = "app") {
    pipeline_->handleEventOnWorkerQueue(event(name, now(), params, origin));
  }
  ZIDDailyCounts counts() { return database_->dailyCounts(nullptr).value(); }
  // Logs `events` public events while the worker is held, so that the intake stores them as one group.
  void logGroup(const std::string& prefix, int events) {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    context_.scheduler_.scheduleOnWorkerQueueBlockID("gate", [opened] { opened.wait(); });
    for (int i = 0; i < events; ++i) {
      EXPECT_TRUE(pipeline_->logEventWithOrigin("app", true, prefix + std::to_string(i), {}, now(), true, false, false,
                                                nullptr, {}));
    }
    open.set_value();
    context_.scheduler_.workerQueue()->sync([] {});
  }
  void setCounts(int32_t all, int32_t publicCount, int32_t errors = 0) {
    database_->updateDailyCounts(ZIDDailyCounts(pipeline_->currentDay(), 0, all, publicCount, errors, 0, 0), nullptr);
  }

  // The metadata record of the last event written (an empty one, and a failed check, when none).
  std::shared_ptr<ZMPBMeasurementBundle> lastRecord() {
    auto rows = database_->allRecordsFromTableWithName("raw_events", -1, nullptr);
    const Value* fingerprint = rows && !rows->empty() ? rows->back().find("metadata_fingerprint") : nullptr;
    auto record =
        fingerprint ? database_->queryRawEventsMetadataWithFingerprint(fingerprint->integerValue(), nullptr) : nullptr;
    EXPECT_TRUE(record);
    return record ? record : ZMPBMeasurementBundle::initWithMessageInfo();
  }
  static std::string recordText(const std::shared_ptr<ZMPBMeasurementBundle>& record, int32_t slot) {
    return ZMPBGetString(record.get(), slot).value_or("(unset)");
  }

  // The records answer from a real identity, without consent settings: its snapshot of its answers
  // lets a record be kept, as in the product.
  std::shared_ptr<ZIDIdentity> useRealIdentity() {
    ZIDConsentSettingsUtil::clearAllSettings();
    realIdentity_ = ZIDIdentity::initWithPersistedConfig(std::make_shared<ZIDMemoryIdentityStore>(), {}, {});
    if (!realIdentity_) return nullptr;
    realFacts_ = std::make_unique<ZIDIdentityBundleFacts>(realIdentity_);
    context_.sharedIdentity_ = realFacts_.get();
    return realIdentity_;
  }

  std::shared_ptr<ZIDEventWritePipeline> pipeline_;
  std::shared_ptr<ZIDIdentity> realIdentity_;
  std::unique_ptr<ZIDIdentityBundleFacts> realFacts_;
  std::vector<int64_t> errorCodes_;
};

TEST_F(WritePipelineTest, WritesRawEventWithItsMetadataRecordAndReschedules) {
  log("purchase_done", {{"p", integer(3)}});
  log("other", {});
  EXPECT_EQ(count("raw_events"), "2");
  // Both events share one metadata record.
  EXPECT_EQ(count("raw_events_metadata"), "1");
  auto fingerprint = database_->nextMetadataFingerprintToProcess(nullptr);
  ASSERT_TRUE(fingerprint);
  auto record = database_->queryRawEventsMetadataWithFingerprint(*fingerprint, nullptr);
  ASSERT_TRUE(record);
  EXPECT_EQ(ZMPBGetString(record.get(), ZMPBMeasurementBundle::platform), "ios");
  EXPECT_EQ(ZMPBGetString(record.get(), ZMPBMeasurementBundle::app_id), "1:123:ios:abc");
  EXPECT_EQ(ZMPBGetInt32(record.get(), ZMPBMeasurementBundle::protocol_version), 1);
  EXPECT_EQ(context_.scheduleUpdates_, 2);
  EXPECT_EQ(counts().allEventsCount(), 2);
  EXPECT_EQ(counts().publicEventsCount(), 2);
}

// Each event's record shows the user properties, and the user ID among them, as they are stored
// when it is written: a change between two events shows in the second one's record.
TEST_F(WritePipelineTest, AUserPropertyChangeBetweenTwoEventsShowsInTheSecondOnesRecord) {
  auto recordOfLastEvent = [&] {
    auto rows = database_->allRecordsFromTableWithName("raw_events", -1, nullptr);
    const Value* fingerprint = rows && !rows->empty() ? rows->back().find("metadata_fingerprint") : nullptr;
    EXPECT_TRUE(fingerprint);
    auto record =
        fingerprint ? database_->queryRawEventsMetadataWithFingerprint(fingerprint->integerValue(), nullptr) : nullptr;
    EXPECT_TRUE(record);
    return record;
  };
  auto names = [](const std::shared_ptr<ZMPBMeasurementBundle>& record) {
    std::vector<std::string> out;
    auto properties = ZMPBGetMessageArray<ZMPBUserAttribute>(record.get(), ZMPBMeasurementBundle::user_attributes);
    for (const auto& property : properties.value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{}))
      out.push_back(ZMPBGetString(property.get(), ZMPBUserAttribute::name).value_or(""));
    return out;
  };
  auto set = [&](const std::string& name, const std::string& value) {
    ASSERT_TRUE(database_->updateUserAttribute(
        ZIDUserAttribute::initWithOrigin("app", name, ZIDValue::initWithString(Value(value)), now()), nullptr));
  };

  set("tier", "gold");
  log("first");
  auto first = recordOfLastEvent();
  EXPECT_EQ(ZMPBGetString(first.get(), ZMPBMeasurementBundle::session_stitching_token), "token-without-user-id");
  EXPECT_EQ(names(first), std::vector<std::string>{"tier"});

  set("_id", "user-7");
  log("second");
  auto second = recordOfLastEvent();
  EXPECT_EQ(ZMPBGetString(second.get(), ZMPBMeasurementBundle::session_stitching_token), "token-with-user-id");
  auto secondNames = names(second);
  std::sort(secondNames.begin(), secondNames.end());
  EXPECT_EQ(secondNames, (std::vector<std::string>{"_id", "tier"}));

  ASSERT_TRUE(database_->deleteUserAttributeWithName("_id", nullptr));
  log("third");
  EXPECT_EQ(ZMPBGetString(recordOfLastEvent().get(), ZMPBMeasurementBundle::session_stitching_token),
            "token-without-user-id");
}

// Under unchanged stored properties the record is kept, and a new session token alone (a new
// session, or an expired token) makes a new one.
TEST_F(WritePipelineTest, ANewSessionTokenAloneMakesANewRecord) {
  auto identity = useRealIdentity();
  ASSERT_TRUE(identity);
  ASSERT_TRUE(database_->updateUserAttribute(
      ZIDUserAttribute::initWithOrigin("app", "tier", ZIDValue::initWithString(Value("gold")), now()), nullptr));
  log("first");
  log("second");
  EXPECT_EQ(count("raw_events_metadata"), "1");
  context_.tokenSession_ = "-session-2";
  log("third");
  EXPECT_EQ(recordText(lastRecord(), ZMPBMeasurementBundle::session_stitching_token),
            "token-without-user-id-session-2");
  EXPECT_EQ(count("raw_events_metadata"), "2");
  context_.tokenSession_.clear();
  log("fourth");
  EXPECT_EQ(recordText(lastRecord(), ZMPBMeasurementBundle::session_stitching_token), "token-without-user-id");
  EXPECT_EQ(count("raw_events_metadata"), "2");
}

// Over the real identity, each event's record follows what changed since the one before: the app
// instance ID, the consent, and the value of a user property that was already stored.
TEST_F(WritePipelineTest, EachRecordFollowsIdentityConsentAndUserPropertyChanges) {
  auto identity = useRealIdentity();
  ASSERT_TRUE(identity);
  auto tier = [](const std::shared_ptr<ZMPBMeasurementBundle>& record) {
    auto properties = ZMPBGetMessageArray<ZMPBUserAttribute>(record.get(), ZMPBMeasurementBundle::user_attributes);
    for (const auto& property : properties.value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{}))
      if (ZMPBGetString(property.get(), ZMPBUserAttribute::name) == std::string("tier"))
        return ZMPBGetString(property.get(), ZMPBUserAttribute::string_value).value_or("(unset)");
    return std::string("(none)");
  };
  auto setTier = [&](const std::string& value) {
    ASSERT_TRUE(database_->updateUserAttribute(
        ZIDUserAttribute::initWithOrigin("app", "tier", ZIDValue::initWithString(Value(value)), now()), nullptr));
  };

  setTier("gold");
  log("first");
  auto first = lastRecord();
  std::string instanceID = identity->appInstanceID().value();
  EXPECT_EQ(recordText(first, ZMPBMeasurementBundle::app_instance_id), instanceID);
  EXPECT_EQ(recordText(first, ZMPBMeasurementBundle::vendor_device_id), identity->identifierForVendor().value());
  EXPECT_EQ(tier(first), "gold");

  identity->setAppInstanceID("0123456789ABCDEF0123456789ABCDEF");
  setTier("silver");
  log("second");
  auto second = lastRecord();
  EXPECT_EQ(recordText(second, ZMPBMeasurementBundle::app_instance_id), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(tier(second), "silver");

  ZIDConsentSettingsUtil::setConsentSettings(Value::Dictionary{{"analytics_storage", Value("denied")}});
  log("third");
  auto third = lastRecord();
  EXPECT_NE(recordText(third, ZMPBMeasurementBundle::consent_signals),
            recordText(second, ZMPBMeasurementBundle::consent_signals));
  EXPECT_EQ(recordText(third, ZMPBMeasurementBundle::app_instance_id), "(unset)");
  EXPECT_EQ(recordText(third, ZMPBMeasurementBundle::vendor_device_id), "(unset)");

  ZIDConsentSettingsUtil::clearAllSettings();
  log("fourth");
  EXPECT_EQ(recordText(lastRecord(), ZMPBMeasurementBundle::app_instance_id), "0123456789ABCDEF0123456789ABCDEF");
}

// The record is made again only when something it holds changed: events under the same state share
// one record, and a change of the app's facts or of the server's DMA settings shows in the next one.
TEST_F(WritePipelineTest, RecordIsKeptWhileItsInputsStayAndRemadeWhenTheAppOrServerSettingsChange) {
  auto identity = useRealIdentity();
  ASSERT_TRUE(identity);

  context_.settings_.dmaRegion = true;
  context_.settings_.services = {"a", "b"};
  for (int i = 0; i < 3; ++i) log("same_" + std::to_string(i));
  EXPECT_EQ(count("raw_events_metadata"), "1");
  EXPECT_EQ(recordText(lastRecord(), ZMPBMeasurementBundle::core_platform_services), "ab");

  context_.facts_.appVersion = "2.0";
  log("new_version");
  EXPECT_EQ(count("raw_events_metadata"), "2");
  EXPECT_EQ(recordText(lastRecord(), ZMPBMeasurementBundle::app_version), "2.0");

  context_.settings_.services = {"c"};
  log("new_services");
  EXPECT_EQ(recordText(lastRecord(), ZMPBMeasurementBundle::core_platform_services), "c");
  context_.settings_.dmaRegion = false;
  log("outside_the_region");
  auto outside = lastRecord();
  EXPECT_FALSE(ZMPBGetBool(outside.get(), ZMPBMeasurementBundle::dma_region));
  EXPECT_EQ(recordText(outside, ZMPBMeasurementBundle::core_platform_services), "(unset)");
  EXPECT_EQ(count("raw_events_metadata"), "4");
}

TEST_F(WritePipelineTest, DisabledEngineDropsSilently) {
  context_.enabled_ = false;
  log("anything");
  EXPECT_EQ(count("raw_events"), "0");
  EXPECT_TRUE(log_.hasCode(23049));
}

TEST_F(WritePipelineTest, AllEventsCapDropsAndLogsOnEveryThousandth) {
  struct Case {
    int32_t countBefore;
    bool logs;
  };
  for (Case c : {Case{100000, true}, Case{100001, false}, Case{101000, true}}) {
    log_.clear();
    setCounts(c.countBefore, 0);
    log("capped");
    EXPECT_EQ(count("raw_events"), "0") << c.countBefore;
    EXPECT_EQ(log_.hasCode(23055), c.logs) << c.countBefore;
    EXPECT_EQ(counts().allEventsCount(), c.countBefore + 1) << "dropped events still count";
  }
}

TEST_F(WritePipelineTest, ItemsCountOncePerItemPlusOnce) {
  Value::Array items(3, Value(Value::Dictionary{{"item_id", text("a")}}));
  log("view_item_list", {{"items", ZIDValue::wrap(ZIDValue::initWithArray(Value(items)))}});
  EXPECT_EQ(counts().allEventsCount(), 4);
  EXPECT_EQ(count("raw_events"), "1");
}

TEST_F(WritePipelineTest, PublicCapDropsWithErrorEventAndCountsEffectiveMinusOne) {
  setCounts(10, 50000);
  log("public_one");
  EXPECT_EQ(count("raw_events"), "0");
  EXPECT_TRUE(log_.hasCode(23057));
  EXPECT_EQ(errorCodes_, std::vector<int64_t>{16});
  EXPECT_EQ(counts().allEventsCount(), 10);
  // An internal event is not held by the public cap.
  log("_internal", {}, "auto");
  EXPECT_EQ(count("raw_events"), "1");
}

TEST_F(WritePipelineTest, ErrorEventsHaveTheirOwnCapAndDoNotRaiseAllEvents) {
  setCounts(5, 0, 1000);
  log("_err", {{"_err", integer(4)}}, "auto");
  EXPECT_EQ(count("raw_events"), "0");
  EXPECT_TRUE(log_.hasCode(23056));
  EXPECT_EQ(counts().errorEventsCount(), 1001);
  EXPECT_EQ(counts().allEventsCount(), 5);
}

TEST_F(WritePipelineTest, NewPublicNameBeyondCardinalityIsLostAndLeavesCountsUnchanged) {
  for (int i = 0; i < 500; ++i) {
    database_->updateEventAggregates(ZIDEventAggregates::initWithName("name_" + std::to_string(i), 0, 0, 0, 0),
                                     nullptr);
  }
  setCounts(3, 3);
  log("name_new");
  EXPECT_EQ(count("raw_events"), "0");
  EXPECT_TRUE(log_.hasCode(23065));
  EXPECT_EQ(errorCodes_, std::vector<int64_t>{8});
  EXPECT_EQ(counts().allEventsCount(), 3);
  log("name_7");  // a known name still passes
  EXPECT_EQ(count("raw_events"), "1");

  // Stored as one group, between two events that are kept: the refused one's counts are undone
  // with it, and the row gets the kept ones' counts when the group ends.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  context_.scheduler_.scheduleOnWorkerQueueBlockID("gate", [opened] { opened.wait(); });
  for (const char* name : {"name_8", "name_newer", "name_9"})
    ASSERT_TRUE(pipeline_->logEventWithOrigin("app", true, name, {}, now(), true, false, false, nullptr, {}));
  open.set_value();
  context_.scheduler_.workerQueue()->sync([] {});
  EXPECT_EQ(count("raw_events"), "3");
  EXPECT_EQ(sql("SELECT daily_events_count, daily_public_events_count FROM app_metadata"), "6|6");
}

TEST_F(WritePipelineTest, SafelistMarksListedEventsAndDropsOthers) {
  context_.safelist_ = {"kept"};
  log("kept");
  log("_s", {}, "auto");
  EXPECT_TRUE(log_.hasCode(23174));
  auto fingerprint = database_->nextMetadataFingerprintToProcess(nullptr).value();
  auto rows = database_->rawEventsWithMetadataFingerprint(fingerprint, nullptr).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->rawEvent()->name(), "kept");
  EXPECT_TRUE(rows[0]->rawEvent()->parameters().contains("za_safelisted"));
}

TEST_F(WritePipelineTest, SessionStartWithRolloutsIsDroppedWhenUnchanged) {
  log("_ssr", {{"_ffr", text("a,b")}}, "auto");
  EXPECT_EQ(config_->zodevozoFeatureRollouts(), "a,b");
  log("_ssr", {{"_ffr", text("a,b")}}, "auto");
  EXPECT_TRUE(log_.hasCode(23191));
  log("_ssr", {{"_ffr", text("c")}}, "auto");
  EXPECT_EQ(config_->zodevozoFeatureRollouts(), "c");
  EXPECT_EQ(count("raw_events"), "2");
  // A session start now also writes "_ssr" with the persisted rollouts; "_ae" carries them.
  log("_ae", {}, "auto");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM raw_events"), "3");
}

TEST_F(WritePipelineTest, BlocklistedEventIsRejectedWithErrorEvent) {
  configure({}, {"blocked"});
  log("blocked");
  EXPECT_EQ(count("raw_events"), "0");
  EXPECT_TRUE(log_.hasCode(23052));
  EXPECT_EQ(errorCodes_, std::vector<int64_t>{11});
}

TEST_F(WritePipelineTest, RealtimeMarkIsLostOverTheDailyRealtimeCount) {
  database_->updateDailyCounts(ZIDDailyCounts(pipeline_->currentDay(), 0, 0, 0, 0, 10, 0), nullptr);
  auto made = event("rt", now());
  made->setRealtime(true);
  pipeline_->handleEventOnWorkerQueue(made);
  EXPECT_TRUE(log_.hasCode(23060));
  EXPECT_EQ(sql("SELECT is_realtime FROM raw_events"), "0");
}

TEST_F(WritePipelineTest, FirstOpenRaisesThePreviousFirstOpenCount) {
  config_->setPreviousFirstOpenCount(Value("4"));
  log("_f", {}, "auto");
  EXPECT_EQ(config_->previousFirstOpenCount(), Value("5"));
  // Without a device identifier the first open waits for its consented form.
  EXPECT_TRUE(config_->unmatchedFirstOpenWithoutIDFA());
}

TEST_F(WritePipelineTest, LogEntryHandsPublicEventsToTheInterceptorOrNotifiesListeners) {
  struct Case {
    std::string origin, name;
    bool enabled, withInterceptor, written, notified, intercepted;
  };
  const Case cases[] = {
      {"app", "plain", true, false, true, true, false},
      {"app", "intercepted", true, true, false, false, true},
      {"app", "quiet", false, false, true, false, false},
      {"am", "forwarded", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    context_.notified_.clear();
    std::vector<std::string> intercepted;
    Value::Dictionary handed;
    ZIDEventWritePipeline::Interceptor interceptor;
    if (c.withInterceptor) {
      interceptor = [&](const std::string&, const std::string& name, const Value::Dictionary& params, double) {
        intercepted.push_back(name);
        handed = params;
      };
    }
    std::string before = count("raw_events");
    pipeline_->logEventOnWorkerQueueWithOrigin(c.origin, true, c.name, {{"p", Value(1)}}, now(), c.enabled, false,
                                               false, interceptor, {{"_sc", Value("Screen")}});
    EXPECT_EQ(count("raw_events") != before, c.written) << c.name;
    EXPECT_EQ(!context_.notified_.empty(), c.notified) << c.name;
    EXPECT_EQ(!intercepted.empty(), c.intercepted) << c.name;
    if (c.intercepted) {
      EXPECT_TRUE(handed.contains("p"));
      EXPECT_TRUE(handed.contains("_sc"));
    }
  }
}

TEST_F(WritePipelineTest, ListenersHearAStoredGroupInOrderInOneHandOverPerTransaction) {
  // The worker is held while the events wait, so that the intake stores them as one group (in one
  // transaction, or in more when a slow build passes a transaction's bound of the worker's time).
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  context_.scheduler_.scheduleOnWorkerQueueBlockID("gate", [opened] { opened.wait(); });
  std::vector<std::string> logged;
  for (int i = 0; i < 150; ++i) {
    logged.push_back("burst_" + std::to_string(i));
    ASSERT_TRUE(pipeline_->logEventWithOrigin("app", true, logged.back(), {}, now(), true, false, false, nullptr, {}));
  }
  open.set_value();
  context_.scheduler_.workerQueue()->sync([] {});
  EXPECT_EQ(context_.notified_, logged);
  const auto transactions = pipeline_->intake().statistics().transactions;
  EXPECT_EQ(context_.notifiedRuns_.size(), transactions) << "a hand-over per transaction, not per event";
  EXPECT_EQ(count("raw_events"), "150");
}

// Listeners hear each event as it was logged: the marks the pipeline stores with it (debug mode
// marks every event debug and real-time) are not in theirs, whether it was logged alone or in a group.
TEST_F(WritePipelineTest, ListenersHearEventsWithoutThePipelinesMarks) {
  auto flags = [](const ZIDEvent& event) {
    return std::string(event.isDebug() ? "debug " : "") + (event.isRealtime() ? "realtime" : "");
  };
  for (bool debugMode : {false, true}) {
    context_.debugMode_ = debugMode;
    context_.heard_.clear();
    pipeline_->logEventOnWorkerQueueWithOrigin("app", true, "alone", {{"p", Value(1)}}, now(), true, false, false,
                                               nullptr, {});
    logGroup("grouped_", 2);
    ASSERT_EQ(context_.heard_.size(), 3u);
    for (const auto& event : context_.heard_) {
      EXPECT_EQ(flags(*event), "") << event->name();
      EXPECT_EQ(event->origin(), "app");
    }
    EXPECT_EQ(ZIDValueView::of(context_.heard_.front()->parameters()["p"])->int64Value(), 1);
    EXPECT_EQ(sql("SELECT group_concat(is_realtime) FROM (SELECT is_realtime FROM raw_events ORDER BY rowid DESC "
                  "LIMIT 3)"),
              debugMode ? "1,1,1" : "0,0,0");
  }
}

// The parameters of the listeners' events are made on the worker queue and freed there: the
// pipeline lets go of them at its next hand-on once no listener holds them, not where a listener
// lets its event go. An event a listener keeps stays as it was heard and holds back none after it.
TEST_F(WritePipelineTest, ListenersParametersAreFreedByThePipelineOnceNoListenerHoldsThem) {
  auto log = [&](const std::string& name) {
    pipeline_->logEventOnWorkerQueueWithOrigin("app", true, name, {{"p", Value(1)}}, now(), true, false, false, nullptr,
                                               {});
    ASSERT_FALSE(context_.heard_.empty());
    EXPECT_EQ(context_.heard_.back()->name(), name);
  };
  auto parametersOfLastHeard = [&] {
    std::weak_ptr<const Value::Dictionary> parameters = context_.heard_.back()->sharedParameters();
    context_.heard_.clear();
    return parameters;
  };
  log("first");
  auto first = parametersOfLastHeard();
  EXPECT_FALSE(first.expired()) << "the listener let go on its own thread: freed there";
  log("second");
  EXPECT_TRUE(first.expired()) << "freed at the next hand-on";

  log("kept");
  std::shared_ptr<ZIDEvent> kept = context_.heard_.back();
  std::vector<std::weak_ptr<const Value::Dictionary>> later;
  for (int i = 0; i < 300; ++i) {
    log("later_" + std::to_string(i));
    later.push_back(parametersOfLastHeard());
  }
  size_t held = size_t(std::count_if(later.begin(), later.end(), [](const auto& p) { return !p.expired(); }));
  EXPECT_LT(held, 100u) << "the kept event holds back the parameters after it";
  EXPECT_EQ(ZIDValueView::of(kept->parameters()["p"])->int64Value(), 1);
  EXPECT_EQ(count("raw_events"), "303");
}

// A group of the intake takes the app's, identity's and settings' facts and refreshes the
// identifiers once, for its first event: its events were all logged before it began. The next
// group reads them again, so that a change made between two groups shows in the second one.
TEST_F(WritePipelineTest, AGroupReadsTheSharedFactsOnceAndTheNextGroupSeesTheirChange) {
  auto identity = useRealIdentity();
  ASSERT_TRUE(identity);
  logGroup("first_", 4);
  EXPECT_EQ(count("raw_events"), "4");
  EXPECT_EQ(context_.factsReads_, 1);
  EXPECT_EQ(context_.identifierUpdates_, 1);
  EXPECT_EQ(count("raw_events_metadata"), "1");

  context_.facts_.appVersion = "2.0";
  logGroup("second_", 3);
  EXPECT_EQ(count("raw_events"), "7");
  EXPECT_EQ(context_.factsReads_, 2);
  EXPECT_EQ(context_.identifierUpdates_, 2);
  EXPECT_EQ(count("raw_events_metadata"), "2");
  EXPECT_EQ(recordText(lastRecord(), ZMPBMeasurementBundle::app_version), "2.0");

  // Outside a group every event reads them.
  log("alone");
  log("alone_again");
  EXPECT_EQ(context_.factsReads_, 4);
  EXPECT_EQ(context_.identifierUpdates_, 4);
}

// The conditional user properties are processed only while the store holds some: one stored while
// a group is written is processed from the group's next event on, and none once it is gone.
TEST_F(WritePipelineTest, ConditionalPropertiesAreProcessedFromTheEventAfterOneIsStored) {
  context_.onEventCounted_ = [this](const ZIDEvent& event) {
    if (event.name() != "first_1") return;
    auto property = std::make_shared<ZIDConditionalUserProperty>();
    property->name = "tier";
    property->origin = "app";
    property->value = ZIDValue::initWithString(Value("gold"));
    property->creationTimestamp = now();
    property->triggerEventName = "purchase";
    property->triggerTimeout = 60;
    property->timeToLive = 100;
    EXPECT_TRUE(database_->updateConditionalUserProperty(property, nullptr));
  };
  logGroup("first_", 4);
  EXPECT_EQ(context_.conditionalsProcessed_, (std::vector<std::string>{"first_2", "first_3"}));
  ASSERT_TRUE(database_->deleteConditionalUserPropertyWithName("tier", nullptr));
  logGroup("second_", 2);
  log("alone");
  EXPECT_EQ(context_.conditionalsProcessed_.size(), 2u);
  EXPECT_EQ(count("raw_events"), "7");
}

// In the background the session is asked once for each event, as the event is taken: the event's
// record takes the token for that answer, and the next event asks again, within a group too.
TEST_F(WritePipelineTest, EachEventAsksTheSessionOnceAndItsTokenFollowsTheAnswer) {
  context_.appActive_ = false;
  context_.onEventCounted_ = [this](const ZIDEvent& event) {
    if (event.name() == "first_0") context_.sessionExpired_ = true;
  };
  logGroup("first_", 2);
  log("alone");
  EXPECT_EQ(context_.tokenExpiryAnswers_, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(context_.expiryReads_, 3);
  EXPECT_EQ(count("raw_events"), "3");
}

// Whether the debug lines are heard is asked once a group: a sink installed after one group or
// lone event hears the next one's lines.
TEST_F(WritePipelineTest, DebugLinesFollowTheSinkFromOneGroupToTheNext) {
  ZIDLogSink capture = ZIDSetLogSink(nullptr);
  logGroup("unheard_", 2);
  log("unheard_alone");
  ZIDSetLogSink(capture);
  EXPECT_FALSE(log_.hasCode(23051));
  log("heard_alone");
  EXPECT_TRUE(log_.hasCode(23051));
  EXPECT_TRUE(log_.hasCode(23072));
  log_.clear();
  logGroup("heard_", 2);
  EXPECT_TRUE(log_.hasCode(23051));
  EXPECT_EQ(count("raw_events"), "6");
}

// The daily limits are read once a group: a limit reached within a group drops the group's later
// events, and a limit changed between groups holds from the next group on, and for a lone event.
TEST_F(WritePipelineTest, DailyLimitsChangedBetweenGroupsHoldFromTheNextGroup) {
  configure({{"measurement.upload.max_events_per_day", "2"}});
  logGroup("first_", 3);
  EXPECT_EQ(count("raw_events"), "2");
  configure({{"measurement.upload.max_events_per_day", "5"}});
  logGroup("second_", 3);  // the day's count is 3 with the dropped event
  EXPECT_EQ(count("raw_events"), "4");
  configure({{"measurement.upload.max_events_per_day", "7"}});
  log("alone");
  EXPECT_EQ(count("raw_events"), "5");
}

// Whether the advertising ID reset's property is due is read once a group while it is not; once
// the group's identifier refresh raises it, every event tries to set the property until one can.
TEST_F(WritePipelineTest, TheAdvertisingIDResetIsReadOnceAGroupUntilItIsDue) {
  struct Step {
    const char* prefix;
    bool newAdvertisingID, userIDStored;
    int reads, attempts;
  } steps[] = {
      {"quiet_", false, false, 1, 0},
      // Raised by the group's first event; no user ID, so each event tries again.
      {"raised_", true, false, 3, 3},
      // The first event sets the property; the flag, read once more, is down for the rest.
      {"lowered_", false, true, 2, 1},
  };
  for (const Step& step : steps) {
    context_.advertisingIDResetReads_ = context_.advertisingIDResetAttempts_ = 0;
    context_.newAdvertisingIDAtUpdate_ = step.newAdvertisingID;
    context_.userIDStored_ = step.userIDStored;
    logGroup(step.prefix, 3);
    EXPECT_EQ(context_.advertisingIDResetReads_, step.reads) << step.prefix;
    EXPECT_EQ(context_.advertisingIDResetAttempts_, step.attempts) << step.prefix;
  }
  EXPECT_EQ(count("raw_events"), "9");
}

}  // namespace

TEST_F(WritePipelineTest, EditingTellsUntouchedFromFailedAndKeepsEveryEvent) {
  struct Case {
    const char* name;
    Data program;
    std::string storedName;
    int64_t logged;  // the monitor code the event leaves, or 0
  } cases[] = {
      // No callback: nothing is edited, nothing failed.
      {"untouched", Data(), "level_up", 0},
      // h.setEventName("renamed"); return 0
      {"edited", editProgram(renaming("renamed")), "renamed", 0},
      // An edit the event checks refuse (an empty name): kept as logged, with a line.
      {"refused", editProgram(renaming("")), "level_up", 23224},
      // while (true) {}: the run fails at its budget.
      {"failed",
       editProgram({statementEntity(
           "42", {booleanEntity(true), statementEntity("44"), booleanEntity(false), statementEntity("46")})}),
       "level_up", 23223},
  };
  for (const auto& c : cases) {
    database_->reset(nullptr);
    configure({}, {}, {c.program});
    ASSERT_TRUE(context_.remoteConfig_->eventEditing()) << c.name;
    log_.clear();
    int schedules = context_.scheduleUpdates_;
    log("level_up", {{"level", integer(3)}});
    EXPECT_EQ(sql("SELECT name FROM raw_events"), c.storedName) << c.name;
    EXPECT_EQ(context_.scheduleUpdates_, schedules + 1) << c.name;
    for (int64_t code : {int64_t{23223}, int64_t{23224}})
      EXPECT_EQ(log_.hasCode(code), code == c.logged) << c.name << " " << code;
  }
}

TEST_F(WritePipelineTest, EventsARunCreatesAreWrittenUpToTheCapAndNoneBeyondIt) {
  // const log = require("internal.eventLogger"); for (i = 0; i < n; i++) log("made", 0, {}); return 0
  auto creating = [](size_t n) {
    auto read = [](const char* name) { return statementEntity("15", {textEntity(name)}); };
    return editProgram(
        {statementEntity("52", {textEntity("log"), statementEntity("require", {textEntity("internal.eventLogger")})}),
         statementEntity("41", {textEntity("i")}), statementEntity("3", {textEntity("i"), numberEntity(0)}),
         statementEntity(
             "42", {statementEntity("23", {read("i"), numberEntity(static_cast<double>(n))}),
                    statementEntity("3", {textEntity("i"), statementEntity("0", {read("i"), numberEntity(1)})}),
                    booleanEntity(false),
                    statementEntity(
                        "46", {statementEntity("log", {textEntity("made"), numberEntity(0), statementEntity("8")})})}),
         statementEntity("36", {numberEntity(0)})});
  };
  struct Case {
    size_t created;
    std::string written;  // the events written, by name
    bool capped;
  } cases[] = {
      {kZMPMaximumCreatedEvents,
       "level_up|" +
           [] {
             std::string names;
             for (size_t i = 0; i < kZMPMaximumCreatedEvents; ++i) names += std::string(i ? "|" : "") + "made";
             return names;
           }(),
       false},
      // A program that would create thousands (and hold the worker queue as long as writing them
      // takes) fails at the cap: the logged event is written as it was, none of the created ones.
      {5000, "level_up", true},
  };
  for (const auto& c : cases) {
    database_->reset(nullptr);
    configure({}, {}, {creating(c.created)});
    ASSERT_TRUE(context_.remoteConfig_->eventEditing()) << c.created;
    log_.clear();
    log("level_up", {{"level", integer(3)}});
    EXPECT_EQ(sql("SELECT group_concat(name, '|') FROM (SELECT name FROM raw_events ORDER BY rowid)"), c.written)
        << c.created;
    EXPECT_EQ(log_.hasCode(23223), c.capped) << c.created;
    EXPECT_EQ(log_.hasCode(23226), c.capped) << c.created;
  }
}
