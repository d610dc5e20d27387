// Fixture of the event road tests: a sandbox, a virtual clock, the real database and persisted
// state, a remote configuration made from the settings a test gives, and a stand-in engine that
// records what the road hands back to it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEventConfig.h"
#include "sdk/measurement/messages/ZMPBMeasurementConfig.h"
#include "sdk/measurement/messages/ZMPBSetting.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "tests/sdk/measurement/engine/DatabaseTestSupport.h"
#include "tests/sdk/measurement/engine/EngineLogCapture.h"
#include "tests/sdk/measurement/engine/FakeMeasurementContext.h"
#include "tests/sdk/measurement/engine/road/InertRoadContext.h"
#include "tests/support/TemporarySandbox.h"

// Answers the road's questions from plain fields and records its calls in counters and lists, so a
// test sets fields, runs the road and compares what was recorded. The context combines the general
// measurement fake with the inert road context and overrides the calls the tests care about; its
// bundle identity is fixed apart from the device ID. The fixture connects the context to the
// database and persisted configuration first, then builds a remote configuration through
// configure, which a test may call again with its own settings.
struct FakeBundleIdentity : ZIDBundleIdentity {
  std::optional<std::string> deviceID;
  bool iOS14OrAbove() override { return true; }
  int64_t appleConsentStatus() override { return 3; }
  bool hasLimitedAdTracking() override { return true; }
  bool limitedAdTracking() override { return false; }
  std::optional<std::string> resettableDeviceID() override { return deviceID; }
  std::optional<std::string> identifierForVendor() override { return std::string("VENDOR-1"); }
  std::optional<std::string> appInstanceID() override { return std::string("instance-1"); }
  std::string ephemeralAppInstanceID() override { return "ephemeral-1"; }
};

class FakeRoadContext : public FakeMeasurementContext, public InertRoadContext {
 public:
  std::shared_ptr<ZIDRemoteConfig> remoteConfig() override { return remoteConfig_; }
  bool isEnabled() override { return enabled_; }
  const std::vector<std::string>& safelistedEvents() override { return safelist_; }
  ZIDRecordFacts recordFacts() override {
    // Counts each read, so a test can tell whether the road fetched the facts once or again for
    // every event.
    ++factsReads_;
    return facts_;
  }
  // A new advertising ID shows when the identifiers are refreshed; the property that marks it is
  // set (and the flag lowered) only once a user ID is stored, as the consent rules do.
  void updateIdentifiers() override {
    ++identifierUpdates_;
    // The exchange reads and lowers the flag in one step, so a flag raised once makes the reset
    // due at one update only; later updates leave the due state alone.
    if (std::exchange(newAdvertisingIDAtUpdate_, false)) advertisingIDResetDue_ = true;
  }
  bool shouldSetLastAdvertisingIDResetUserProperty() override {
    ++advertisingIDResetReads_;
    return advertisingIDResetDue_;
  }
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() override {
    // Counts the attempt even when no user ID is stored. In that case the reset stays due, and the
    // next question is answered with true again.
    ++advertisingIDResetAttempts_;
    if (userIDStored_) advertisingIDResetDue_ = false;
  }
  // The token tells which user-ID answer it was made for, and the session it belongs to.
  bool updateSessionStitchingToken(bool sessionExpired, bool userIDAvailable,
                                   std::optional<std::string>& token) override {
    tokenExpiryAnswers_.push_back(sessionExpired);
    // The text changes with user-ID availability and with tokenSession_, so a test can simulate a
    // new session by changing that suffix.
    std::optional<std::string> current =
        std::string(userIDAvailable ? "token-with-user-id" : "token-without-user-id") + tokenSession_;
    // Stores the new token and returns whether it differs from the old one. Starting from no
    // token, with no user ID and a suffix of "-2", the first call stores "token-without-user-id-2"
    // and returns true; the same call again returns false.
    return std::exchange(token, current) != current;
  }
  // A test can set a shared identity to have several contexts answer from the same object;
  // otherwise the context's own is used.
  ZIDBundleIdentity& bundleIdentity() override { return sharedIdentity_ ? *sharedIdentity_ : identity_; }
  void updateSchedule() override { ++scheduleUpdates_; }
  std::shared_ptr<ZUTNetwork> network() override { return network_; }
  void uploadDataOrRegisterAlarm() override { ++uploadsAfterFetch_; }
  double initTimestamp() override { return initTimestamp_; }
  void notifyEventListenersOfEvents(std::shared_ptr<const std::vector<std::shared_ptr<ZIDEvent>>> events) override {
    // One hand-over feeds three records: names in order, the events themselves, and the size of
    // the batch. Batches of two and one leave three names and the sizes 2 and 1, so grouping can
    // be checked apart from order.
    for (const auto& event : *events) notified_.push_back(event->name());
    heard_.insert(heard_.end(), events->begin(), events->end());
    notifiedRuns_.push_back(events->size());
  }
  void reportSessionStartOnWorkerQueue(double, bool) override { ++sessionStarts_; }
  bool isAppActive() override { return appActive_; }
  bool isSessionExpired() override {
    ++expiryReads_;
    return sessionExpired_;
  }
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processConditionalUserPropertiesForEvent(const std::shared_ptr<ZIDEvent>& event) override {
    conditionalsProcessed_.push_back(event->name());
    // An empty list rather than nullopt: the call gives an answer, and that answer adds no further
    // events.
    return std::vector<std::shared_ptr<ZIDEvent>>{};
  }
  // Asked as each event's counts are taken, after its conditional user properties were processed.
  bool updateLifetimeValueWithEvent(const std::shared_ptr<ZIDEvent>& event) override {
    // The hook is optional, and calling an empty std::function would throw, hence the test before
    // the call. It lets a test act in the middle of the road's work on an event.
    if (onEventCounted_) onEventCounted_(*event);
    return true;
  }
  bool isVersionSameAsOriginalVersion() override { return sameOriginalVersion_; }
  void logInternalEventWithOrigin(const std::string&, const std::string& name, const Value::Dictionary& p) override {
    internalEvents_.emplace_back(name, p);
  }
  void terminateBackgroundTask() override { ++backgroundTaskEnds_; }
  // All audience calls write to one shared list, so a test can check their order across different
  // methods, for example "begin" before "event _e" before "results".
  void beginAudienceBundlingPass() override { audienceCalls_.push_back("begin"); }
  void clearEvaluationResultsForSessionScopedFilters() override { audienceCalls_.push_back("clear"); }
  bool evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>& event) override {
    audienceCalls_.push_back("event " + event->name());
    return true;
  }
  bool evaluateFiltersForUserProperty(const ZMPBUserAttribute&, bool withEvaluationTime, double) override {
    // Records whether an evaluation time came with the property, but not the property or the time
    // itself.
    audienceCalls_.push_back(withEvaluationTime ? "property" : "property untimed");
    return true;
  }
  std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> audienceResultsForBundling() override {
    audienceCalls_.push_back("results");
    return std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>{};
  }

  std::shared_ptr<ZIDRemoteConfig> remoteConfig_;
  bool enabled_ = true;
  std::vector<std::string> safelist_;
  std::string tokenSession_;
  std::vector<bool> tokenExpiryAnswers_;  // the session expiry each token was asked for
  bool appActive_ = true, sessionExpired_ = false;
  int expiryReads_ = 0;
  // Filled in by a lambda run at construction, so every new context starts with the same facts.
  // The app ID matches the one configure puts in the remote configuration; change them together.
  ZIDRecordFacts facts_ = [] {
    ZIDRecordFacts facts;
    facts.appID = "1:123:ios:abc";
    facts.appVersion = "1.0";
    facts.appIDFromZUD = "1:123:ios:abc";
    return facts;
  }();
  int factsReads_ = 0;
  int identifierUpdates_ = 0;
  // A test raises the first flag, updateIdentifiers turns it into the second, and the second falls
  // only when an attempt finds the third set.
  bool newAdvertisingIDAtUpdate_ = false, advertisingIDResetDue_ = false, userIDStored_ = false;
  int advertisingIDResetReads_ = 0, advertisingIDResetAttempts_ = 0;
  FakeBundleIdentity identity_;
  // Not owned: whatever a test points this at must outlive the context's use of it.
  ZIDBundleIdentity* sharedIdentity_ = nullptr;  // set: answers in place of identity_
  // Null until a test supplies a network.
  std::shared_ptr<ZUTNetwork> network_;
  int scheduleUpdates_ = 0;
  int uploadsAfterFetch_ = 0;
  double initTimestamp_ = 1700000000;
  int sessionStarts_ = 0;
  std::vector<std::string> conditionalsProcessed_;  // the events they were processed for
  std::function<void(const ZIDEvent&)> onEventCounted_;
  std::vector<std::string> notified_;
  std::vector<size_t> notifiedRuns_;              // the sizes of the hand-overs of several events
  // Holding the shared pointers keeps the events alive after the road has dropped its own
  // references.
  std::vector<std::shared_ptr<ZIDEvent>> heard_;  // the listeners' events, held until a test lets go
  bool sameOriginalVersion_ = true;
  std::vector<std::pair<std::string, Value::Dictionary>> internalEvents_;
  int backgroundTaskEnds_ = 0;
  std::vector<std::string> audienceCalls_;
};

class EventRoadTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    context_.database_ = database_;
    context_.persistedConfig_ = config_;
    // Runs last because configure needs the database and writes into the context. With no settings
    // it still leaves a usable remote configuration, so tests that don't care about settings need
    // not call it.
    configure({});
  }

  // A configuration with these settings ("measurement." keys), blocklisted event names and
  // event-editing programs (encoded Program messages).
  void configure(const std::vector<std::pair<std::string, std::string>>& settings,
                 const std::vector<std::string>& blocklisted = {}, const std::vector<Data>& programs = {}) {
    // Starts from a new message each time, so a second call replaces the settings of the first
    // instead of adding to them.
    auto config = ZMPBMeasurementConfig::initWithMessageInfo();
    ZMPBSetString(config.get(), ZMPBMeasurementConfig::zud_app_id, "1:123:ios:abc");
    ZMPBSetInt64(config.get(), ZMPBMeasurementConfig::version, 7);
    Value::Array list;
    for (const auto& [name, value] : settings) {
      auto setting = ZMPBSetting::initWithMessageInfo();
      ZMPBSetString(setting.get(), ZMPBSetting::name, name);
      ZMPBSetString(setting.get(), ZMPBSetting::value, value);
      // Each setting becomes a message of its own, wrapped as a value so that it can sit in the
      // array. Values are passed as text, numbers included.
      list.push_back(ZMPBMessageValue(setting));
    }
    ZMPBSetArray(config.get(), ZMPBMeasurementConfig::settings, list);
    Value::Array events;
    for (const auto& name : blocklisted) {
      auto eventConfig = ZMPBEventConfig::initWithMessageInfo();
      ZMPBSetString(eventConfig.get(), ZMPBEventConfig::name, name);
      ZMPBSetBool(eventConfig.get(), ZMPBEventConfig::blocklisted, true);
      events.push_back(ZMPBMessageValue(eventConfig));
    }
    // Unlike the settings, which are written even when empty, these two fields stay unset when the
    // caller gives nothing.
    if (!events.empty()) ZMPBSetArray(config.get(), ZMPBMeasurementConfig::event_config, events);
    if (!programs.empty())
      ZMPBSetArray(config.get(), ZMPBMeasurementConfig::dynamic_event_editing,
                   Value::Array(programs.begin(), programs.end()));
    database_->updateRemoteConfigSuccessfulTimestamp(now(), nullptr);  // fresh, not expired
    // Uses the same app ID as the message above. The new object replaces the context's pointer, so
    // code that kept the earlier pointer still sees the earlier configuration.
    context_.remoteConfig_ =
        ZIDRemoteConfig::initWithAppIDDatabaseMeasurementConfig("1:123:ios:abc", database_, config);
    // A fatal assertion returns from configure only; the calling test marks the failure but
    // continues with its next line.
    ASSERT_TRUE(context_.remoteConfig_);
  }

  // The count comes back as text, so compare it with "2" rather than 2. The table name is joined
  // straight into the statement and must be a plain table name.
  std::string count(const std::string& table) { return sql("SELECT COUNT(*) FROM " + table); }

  FakeRoadContext context_;
  EngineLogCapture log_;
};
