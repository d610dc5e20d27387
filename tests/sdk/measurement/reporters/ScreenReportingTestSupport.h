// Fixture for the screen, session and ad-exposure reporters: a recording reporter host standing in
// for the engine and the facade, fresh shared reporters, and a key window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ReportersTestSupport.h"
#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/reporters/screens/ZIDAdExposureReporter.h"
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"
#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"
#include "sdk/measurement/reporters/sessions/ZIDSessionReporter.h"

// Stands in for the engine and stores the events and user properties that the reporters send, so
// tests can check them. The fixture below installs this host as the shared one, creates fresh
// screen and ad-exposure reporters, and drives them with application notifications. Because
// reporters work on their own queues, a test posts a notification, drains the queues and only then
// reads the host. Switches such as engine or efficient are plain fields that a test sets to choose
// what the host answers.
class RecordingReporterHost : public ZIDReporterHost {
 public:
  struct Event {
    std::string origin;
    std::string name;
    Value::Dictionary parameters;
    std::optional<double> timestamp;
  };
  struct Property {
    Value value;
    std::string name;
  };

  bool engineExists() override { return engine; }
  // An engine that does not exist is never enabled, whatever the enabled field says.
  bool isEngineEnabled() override { return engine && enabled; }
  bool didInitializeComponents() override { return engine; }
  // Null until a test calls startSession(), so screen and ad tests run without a session by
  // default.
  std::shared_ptr<ZIDSessionReporter> sessionReporter() override { return session; }
  int64_t maxPublicEventParameterValueLength() override { return maxValueLength; }
  bool efficientEngagementReportingEnabled() override { return efficient; }
  bool redundantEngagementRemovalEnabled() override { return redundantRemoval; }
  bool appBackgroundedEventEnabled() override { return appBackgrounded; }
  double sessionDefaultTimeoutInterval() override { return 1800; }
  double sessionEventUserEngagementInterval() override { return engagementInterval; }
  // The lock lets a reporter log from its own queue while the test thread reads or clears the
  // lists.
  void logInternalEvent(const std::string& origin, const std::string& name, const Value::Dictionary& parameters,
                        std::optional<double> timestamp) override {
    std::lock_guard lock(mutex_);
    events_.push_back({origin, name, parameters, timestamp});
  }
  // Keeps the value and the name; the last string is ignored, so tests cannot check it.
  void setInternalUserProperty(const Value& value, const std::string& name, const std::string&) override {
    std::lock_guard lock(mutex_);
    properties_.push_back({value, name});
  }

  // An empty name selects all events. The result is a copy in logging order, so later events do
  // not change it.
  std::vector<Event> events(const std::string& name = "") {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (name.empty() || e.name == name) out.push_back(e);
    }
    return out;
  }
  std::vector<Property> properties() {
    std::lock_guard lock(mutex_);
    return properties_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    properties_.clear();
  }

  bool engine = true;
  bool enabled = true;
  bool efficient = false;
  bool redundantRemoval = false;
  bool appBackgrounded = false;
  double engagementInterval = 3600;
  int64_t maxValueLength = 100;
  std::shared_ptr<ZIDSessionReporter> session;

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<Property> properties_;
};

class ScreenReportingTest : public ::testing::Test {
 protected:
  // The host is made shared before the reporters are created, so it is in place from their first
  // call on.
  void SetUp() override {
    UIKitDriver::resetPlatform();
    host = std::make_shared<RecordingReporterHost>();
    ZIDReporterHost::setShared(host);
    ZIDSetScreenReportingEnabledForTesting(true);
    screens = ZIDScreenViewReporter::create();
    ZIDScreenViewReporter::setSharedInstanceForTesting(screens);
    ads = ZIDAdExposureReporter::create();
    ZIDAdExposureReporter::setSharedInstanceForTesting(ads);
    window = std::make_shared<UIWindow>();
  }
  void TearDown() override {
    // The session reporter goes first, while the host and the other shared reporters are still
    // there.
    if (host->session) host->session.reset();
    window.reset();
    // Runs what releasing the window may have scheduled before the shared reporters are taken
    // away.
    UIKitScheduler::runOnce();
    ZIDScreenViewReporter::setSharedInstanceForTesting(nullptr);
    ZIDAdExposureReporter::setSharedInstanceForTesting(nullptr);
    screens.reset();
    ads.reset();
    ZIDReporterHost::setShared(nullptr);
    // An empty optional lifts the override made in SetUp, where false would force reporting off
    // for later tests.
    ZIDSetScreenReportingEnabledForTesting(std::nullopt);
    UIKitDriver::resetPlatform();
  }

  void post(const char* name) { NotificationCenter::defaultCenter()->postNotificationName(name); }
  void becomeActive() {
    post(UIApplicationDidBecomeActiveNotification);
    drain();
  }
  // Posts both notifications in the platform's order, resigning active before entering the
  // background.
  void resignAndBackground() {
    post(UIApplicationWillResignActiveNotification);
    post(UIApplicationDidEnterBackgroundNotification);
    drain();
  }
  // An empty synchronous block returns only after the blocks queued before it. Screens come first,
  // so ad work that they hand over is already queued when the second wait starts.
  void drain() {
    screens->queue()->sync([] {});
    ads->queue()->sync([] {});
  }
  // Only tests about sessions call this; the host then hands the reporter to whoever asks for it.
  void startSession() {
    config = ZIDPersistedConfig::create("com.zoderi.zud.measurement.sessions-test");
    host->session = ZIDSessionReporter::initWithPersistedConfig(config);
  }

  // Declared first and so destroyed last, which keeps the monitor and the clock alive until the
  // reporters are gone.
  ReportersTestEnvironment env;
  std::shared_ptr<RecordingReporterHost> host;
  std::shared_ptr<ZIDScreenViewReporter> screens;
  std::shared_ptr<ZIDAdExposureReporter> ads;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<ZIDPersistedConfig> config;
};

// A missing key gives -1, so it cannot be mistaken for a logged 0.
inline int64_t intParam(const Value::Dictionary& parameters, const std::string& key) {
  const Value* v = parameters.find(key);
  return v ? v->integerValue() : -1;
}
// A missing key and a value that is not a string both give an empty string.
inline std::string stringParam(const Value::Dictionary& parameters, const std::string& key) {
  const Value* v = parameters.find(key);
  return v && v->isString() ? v->asString() : std::string();
}
