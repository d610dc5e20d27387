// A fake measurement engine and services for the facade tests, and a fixture that starts from a
// fresh facade on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ModelTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

// Replaces the engine and its services so the facade can run alone, and flattens what reaches them
// into plain records. The facade asks FakeServices to initialize, which builds a FakeEngine;
// events then arrive there singly or in batches and are stored as EngineEvent. FacadeTest installs
// the services, clears the facade's static state before and after each test, and drains the queue
// before events are read. The recorders lock because the facade's queue may write while the test
// thread reads.
struct EngineEvent {
  std::string origin;
  bool isPublic;
  std::string name;
  Value::Dictionary parameters;
  double timestamp;
  bool enabled;
  bool hasInterceptor;
  // Empty when the event came without screen parameters, which differs from an empty dictionary.
  std::optional<Value::Dictionary> screen;
  // This and the two fields below are filled by the batch path; the single-event path leaves them
  // at their defaults.
  bool publicNameChecked = false;
  size_t bytes = 0;  // as counted by the engine's intake
  uint64_t journalSequence = 0;
};

class FakeEngine : public ZIDMeasurementInterface {
 public:
  // Separate from isEnabled(): it reports what was passed at initialization and does not follow
  // later setEnabled calls.
  bool wasEnabledDuringInitialization() override { return enabledAtStart; }
  bool didInitializeComponents() override { return true; }
  bool isEnabled() override { return enabled; }
  void setEnabled(bool e) override {
    std::lock_guard lock(mutex);
    enabled = e;
    // Counts calls that change nothing as well, so a test can tell a repeated value from a call
    // that never came.
    setEnabledCalls++;
  }
  void setSessionTimeoutInterval(double) override {}
  // Answers at once on the calling thread, so a change of thread seen by a test is the facade's
  // doing.
  void sessionIDWithCompletion(std::function<void(int64_t, std::optional<Error>)> completion) override {
    completion(77, std::nullopt);
  }
  bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& id) override {
    std::lock_guard lock(mutex);
    // A missing identifier is stored as a marker text, keeping it apart from an empty string. The
    // attempt is recorded even when resetSucceeds makes it fail.
    resets.push_back(id.value_or("<nil>"));
    return resetSucceeds;
  }
  void setUserData(const Value::Dictionary& data) override {
    std::lock_guard lock(mutex);
    userData.push_back(data);
  }
  void handleNonFirstOpenEventURL(const std::string& url, double) override {
    std::lock_guard lock(mutex);
    urls.push_back(url);
  }
  // Takes one event outside a batch, so batches does not move. The interceptor is reduced to
  // whether one was given and is not called here.
  void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                          Value::Dictionary parameters, double timestamp, bool enabledFlag, bool, bool,
                          ZIDLogEventInterceptor interceptor,
                          std::optional<Value::Dictionary> addedScreenParameters) override {
    std::lock_guard lock(mutex);
    events.push_back({origin, isPublicEvent, name, parameters, timestamp, enabledFlag, interceptor != nullptr,
                      addedScreenParameters});
  }
  // One call counts as one batch however many events it holds. The enabled flag and the
  // interceptor belong to the batch and are copied into each record.
  void logEvents(std::shared_ptr<ZIDLoggedEvents> logged) override {
    std::lock_guard lock(mutex);
    ++batches;
    for (const ZIDLoggedEvent& e : logged->events) {
      // addedScreenParameters is a pointer that may be null; its contents are copied so the record
      // does not depend on the batch staying alive.
      events.push_back(
          {e.origin, e.isPublic, e.name, e.parameters, e.timestamp, logged->enabled, logged->interceptor != nullptr,
           e.addedScreenParameters ? std::optional<Value::Dictionary>(*e.addedScreenParameters) : std::nullopt,
           e.publicNameChecked, e.bytes, e.journalSequence});
    }
  }
  void setUserAttribute(const std::shared_ptr<ZIDUserAttribute>& a) override {
    std::lock_guard lock(mutex);
    setAttributes.push_back(a);
  }
  void removeUserAttribute(const std::shared_ptr<ZIDUserAttribute>& a) override {
    std::lock_guard lock(mutex);
    removedAttributes.push_back(a->name());
  }
  void userPropertiesIncludingInternal(bool, std::function<void(const Value::Dictionary&)> callback) override {
    callback({{"color", Value("red")}});
  }
  void maxUserPropertiesForOrigin(const std::string&, std::function<void(int64_t)> callback) override { callback(25); }
  void setDefaultEventParameters(const std::optional<Value::Dictionary>& p) override {
    std::lock_guard lock(mutex);
    // An absent dictionary is stored as an empty one, so the two cannot be told apart in defaults.
    defaults.push_back(p.value_or(Value::Dictionary{}));
  }
  Value shouldDisableAdPersonalization() override { return disableAdPersonalization; }
  // Keeps every transaction, as an engine that has seen none of them.
  void filterPurchaseTransactions(const ZIDPaymentTransactions& transactions,
                                  std::function<void(const ZIDPaymentTransactions&)> callback) override {
    callback(transactions);
  }

  // Returns a copy made under the lock, so the caller can walk it while the facade's queue appends
  // more.
  std::vector<EngineEvent> loggedEvents() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::mutex mutex;
  bool enabledAtStart = true;
  bool enabled = true;
  int setEnabledCalls = 0;
  bool resetSucceeds = true;
  Value disableAdPersonalization;
  std::vector<std::string> resets;
  std::vector<Value::Dictionary> userData;
  std::vector<std::string> urls;
  std::vector<EngineEvent> events;
  int batches = 0;  // logEvents calls
  std::vector<std::shared_ptr<ZIDUserAttribute>> setAttributes;
  std::vector<std::string> removedAttributes;
  std::vector<Value::Dictionary> defaults;
};

class FakeServices : public ZIDUnassembledEngineServices {
 public:
  // Builds a new engine on each call, so a pointer taken earlier from fakeEngine() would then
  // refer to the old one. The enabled argument goes to enabledAtStart; the engine's own enabled
  // flag starts true whatever is passed.
  void initializeSharedInstance(const std::string& appID, bool enabled, bool deactivated,
                                const std::optional<std::vector<std::string>>& safelist) override {
    std::lock_guard lock(mutex);
    initializations++;
    startAppID = appID;
    startEnabled = enabled;
    startDeactivated = deactivated;
    startSafelist = safelist;
    engine = std::make_shared<FakeEngine>();
    engine->enabledAtStart = enabled;
  }
  // Null until initializeSharedInstance has run.
  std::shared_ptr<ZIDMeasurementInterface> sharedInstance() override {
    std::lock_guard lock(mutex);
    return engine;
  }
  void setMeasurementEnabledState(int64_t state) override { enabledState = state; }
  void setAllowPersonalizedAds(const Value& allow) override {
    allowPersonalizedAds = allow;
    // Tells a null value that was set from one that was never set, since allowPersonalizedAds is
    // null by default.
    allowPersonalizedAdsSet = true;
  }
  Value::Dictionary screenParameters() override { return screen; }
  // Screen views are collected here and not among the engine's events.
  void trackScreenWithParameters(const Value::Dictionary& p, double) override {
    std::lock_guard lock(mutex);
    screenViews.push_back(p);
  }

  std::shared_ptr<FakeEngine> fakeEngine() {
    std::lock_guard lock(mutex);
    return engine;
  }

  std::mutex mutex;
  std::shared_ptr<FakeEngine> engine;
  int initializations = 0;
  std::string startAppID;
  bool startEnabled = false;
  bool startDeactivated = false;
  std::optional<std::vector<std::string>> startSafelist;
  std::atomic<int64_t> enabledState{0};
  Value allowPersonalizedAds;
  std::atomic<bool> allowPersonalizedAdsSet{false};
  Value::Dictionary screen;
  std::vector<Value::Dictionary> screenViews;
};

class FacadeTest : public ::testing::Test {
 protected:
  // The facade's state is static and survives a test, so it is cleared before the new services go
  // in. The members, including both clocks and the services object, are already built when this
  // body runs.
  FacadeTest() {
    DEDIrerezeva::load(ClassRegistry::shared());
    ZIDAnalytics::resetForTesting();
    ZIDAnalytics::clearConsent();
    ZIDSetEngineServices(services);
    DEDIrerezeva::setInstallationIDSource(
        [](DEDIrerezeva::InstallationIDCompletion c) { c("install-1", std::nullopt); });
  }
  // Draining first lets pending work finish while the services are still installed. The consent
  // queue is waited for after the clearing and before the services go. The members, including the
  // clock, outlive this body.
  ~FacadeTest() override {
    ZIDAnalytics::drainForTesting();
    ZIDAnalytics::resetForTesting();
    ZIDAnalytics::clearConsent();
    ZIDConsentSettingsUtil::serialQueue()->sync([] {});
    ZIDSetEngineServices(nullptr);
    ZIDSetRemoteConfigLimits(nullptr);
    DEDIrerezeva::setInstallationIDSource(nullptr);
  }

  void start(Value::Dictionary options = {}) {
    ZIDAnalytics::startWithAppID("1:1:ios:a", "fa", options);
    // Waits for the start to finish, so a test can use fakeEngine() as soon as this returns.
    ZIDAnalytics::drainForTesting();
  }
  std::vector<EngineEvent> engineEvents() {
    ZIDAnalytics::drainForTesting();
    // Without an engine, as before start, the result is an empty list.
    return services->fakeEngine() ? services->fakeEngine()->loggedEvents() : std::vector<EngineEvent>{};
  }

  ModelTestEnvironment env;
  // Members are built in declaration order: env installs its hand-set clock, this removes it, and
  // then the virtual clock is built. Moving it would change which clock the tests run on.
  struct ReleaseClock {
    ReleaseClock() { Clock::setSource(nullptr); }
  } release;
  VirtualClock clock;
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
};

// The plain form of a value a parameter dictionary holds.
inline Value plainParameter(const Value::Dictionary& parameters, const char* key) {
  // A missing key gives a null Value, the same as a stored null would.
  const Value* v = parameters.find(key);
  if (!v) return Value();
  // Parameters may be held in wrapped form; where no ZIDValue can be made of one, the stored value
  // is returned as it is.
  auto inner = ZIDValue::fromObject(*v);
  return inner ? inner->value() : *v;
}
