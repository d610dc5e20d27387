// Fixture of the engine core tests: a sandbox home, a virtual clock, service hosts on loopback, a
// recording set of engine components, and helpers that make an engine and wait for its worker queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineLogCapture.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/core/ZIDMeasurementComponents.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

// The engine's components without reporters: every member answered explicitly, counting the
// start-up steps it is asked for and keeping what the entries hand it.
class RecordingComponents : public ZIDMeasurementComponents {
 public:
  std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager() override { return nullptr; }
  // Counts the calls, so a test can see whether start-up repeats the step. Answering false makes
  // the engine's start fail.
  bool createAudience(ZIDMeasurement&) override {
    ++audienceCreations;
    return audienceSucceeds;
  }
  void createSessionReporter(ZIDMeasurement&) override {}
  void checkPSMDependencyOnWorkerQueue(ZIDMeasurement&) override {}
  void maybeDeleteExpiredPSMValueOnWorkerQueue(ZIDMeasurement&) override {}
  void startCampaignAttributionOnWorkerQueue(ZIDMeasurement&) override {}
  void startSearchAdReporter(ZIDMeasurement&) override {}
  // Keeps the last value given, which lets a test follow the engine being switched on and off.
  void setSessionReportingEnabled(bool enabled) override { sessionReporting = enabled; }
  void setSearchAdReporterEnabled(bool) override {}
  bool isInFirstSKANPostbackWindow(ZIDMeasurement&) override { return false; }
  void maybeFetchSKANCVAfterReachabilityChange(ZIDMeasurement&) override {}
  void fetchSKANCV(ZIDMeasurement&) override {}
  void scheduleSKANCVFetchAfterDataUpload(ZIDMeasurement&) override {}
  void setSKANRetryCount(ZIDMeasurement&, int32_t) override {}
  void setSessionTimeoutInterval(double seconds) override { sessionTimeout = seconds; }
  void reportSessionStartOnWorkerQueue(ZIDMeasurement&, double, bool) override {}
  bool isSessionExpired(ZIDMeasurement&) override { return false; }
  void extendSession(ZIDMeasurement&) override {}
  void resetSessionReporter(ZIDMeasurement&) override {}
  Value::Dictionary screenParameters() override { return {}; }
  bool isAppActive() override { return true; }
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processConditionalUserPropertiesForEvent(ZIDMeasurement&, const std::shared_ptr<ZIDEvent>& event) override {
    // With no function set, the answer is an empty list and not an empty optional, so an event
    // simply triggers nothing.
    return triggeredEvents ? triggeredEvents(*event) : std::vector<std::shared_ptr<ZIDEvent>>{};
  }
  // The events a conditional user property triggers, written after the one that triggers them.
  std::function<std::vector<std::shared_ptr<ZIDEvent>>(const ZIDEvent&)> triggeredEvents;
  void beginAudienceBundlingPass(ZIDMeasurement&) override {}
  void clearEvaluationResultsForSessionScopedFilters(ZIDMeasurement&) override {}
  // The filter evaluations report success without doing anything, so audiences do not hold up the
  // storing of events.
  bool evaluateFiltersForUserProperty(ZIDMeasurement&, const ZMPBUserAttribute&, bool, double) override { return true; }
  bool evaluateFiltersForEvent(ZIDMeasurement&, const std::shared_ptr<ZIDEvent>&) override { return true; }
  std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>>
  audienceResultsForBundling(ZIDMeasurement&) override {
    return std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>{};
  }
  bool updateAudiences(ZIDMeasurement&, const std::vector<std::shared_ptr<ZMPBAudience>>&) override { return true; }
  // The transaction identifier serves as the fingerprint, so tests decide which purchases count as
  // the same one by the identifiers they choose.
  std::optional<std::string> purchaseFingerprint(const SKPaymentTransaction& transaction) override {
    return transaction.transactionIdentifier;
  }
  bool isReceiptValidForDevice() override { return false; }
  bool isVersionSameAsOriginalVersion() override { return true; }
  void handleDeepLinkOnWorkerQueue(ZIDMeasurement&, const std::string&, int64_t, double) override {}
  void reportStoredCampaignEventOnWorkerQueue(ZIDMeasurement&, int64_t) override {}
  void requestDeferredDeepLink(ZIDMeasurement&) override {}
  void registerAppForAdNetworkAttribution() override {}
  void setUserDataOnWorkerQueue(ZIDMeasurement&, const Value::Dictionary&) override {}
  void retrievePSMResponse(ZIDMeasurement&) override {}
  void resetPSMCounts(ZIDMeasurement&) override {}

  // These fields are atomic because the engine uses them from its worker queue while the test sets
  // or reads them from its own thread.
  std::atomic<bool> audienceSucceeds{true};
  std::atomic<int> audienceCreations{0};
  std::atomic<bool> sessionReporting{false};
  std::atomic<double> sessionTimeout{0};
};

// Makes engines directly, without the facade, over recording components. Each engine made is kept
// in a list, so that TearDown can wait for its worker queue before the components, endpoints and
// persisted state are taken away.
class EngineCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZIDMeasurementEndpoints endpoints;
    endpoints.scheme = "http";
    // The assignment runs from right to left and gives these hosts one loopback address that
    // refuses connections, so their requests fail locally.
    endpoints.configHost = endpoints.uploadHost = endpoints.uploadHostSecondFamily = endpoints.experimentsHost =
        refusingLoopbackHost();
    ZIDMeasurementEndpoints::setCurrent(endpoints);
    // Components must be in place before an engine is made, because start-up already calls them.
    ZIDMeasurement::setComponents(components_);
    persisted_ = ZIDPersistedConfig::create("com.zoderi.zud.measurement.core-test");
    ASSERT_TRUE(persisted_);
  }
  void TearDown() override {
    // Blocks still queued may use the components and the persisted state, so each engine finishes
    // before its reference is dropped.
    for (auto& engine : engines_) drain(*engine);
    engines_.clear();
    // A shared instance is not in the list, since it is created through the static entry point. It
    // needs a drain of its own.
    if (auto shared = ZIDMeasurement::sharedInstance()) drain(*shared);
    ZIDMeasurement::resetSharedInstanceForTesting();
    ZIDMeasurement::setComponents(nullptr);
    ZIDMeasurementEndpoints::resetToDefaults();
    // The enabled state lives in the shared user defaults: leave none for the next test.
    if (persisted_) persisted_->setMeasurementEnabledState(0);
    // TearDown runs even when the assertion in SetUp failed, which is why the pointer is checked
    // above before use.
    persisted_.reset();
    ZIDMonitor::sharedMonitor()->flush();
  }

  // Each call builds a separate scheduler and alarm, but the persisted state is shared, as is the
  // database file unless another name is given. The drain lets start-up finish, so callers can
  // check its outcome at once. Null is returned if no engine could be made.
  std::shared_ptr<ZIDMeasurement> makeEngine(bool enabled = true, bool deactivated = false,
                                             const std::string& databaseName = kZIDMeasurementDatabaseFileName) {
    auto scheduler = std::make_shared<ZIDScheduler>(kZIDMeasurementWorkerQueueLabel);
    // The alarm is given the scheduler's own worker queue, so timer work and engine work go
    // through one queue.
    auto alarm = std::make_shared<ZIDAlarm>(scheduler->workerQueue(), kZIDMeasurementTimerName);
    auto engine = ZIDMeasurement::initWithDatabaseName(databaseName, persisted_, nullptr, scheduler, alarm,
                                                       "1:123:ios:abc", enabled, deactivated, {}, nullptr);
    if (engine) {
      // This reference keeps the engine alive until TearDown; a test that needs the engine gone
      // must clear the list too.
      engines_.push_back(engine);
      drain(*engine);
    }
    return engine;
  }
  // The raw events of the first metadata record waiting for bundling.
  static std::vector<std::string> storedEventNames(ZIDMeasurement& engine) {
    std::vector<std::string> names;
    auto database = engine.database();
    // An engine that is disabled or failed to start may have no database, which counts as no
    // events.
    if (!database) return names;
    auto fingerprint = database->nextMetadataFingerprintToProcess(nullptr);
    // With no metadata record waiting there is nothing to read. Events filed under a later record
    // are not listed either.
    if (!fingerprint) return names;
    // A failed read is treated as an empty list. value_or returns the vector by value, so it lives
    // through the loop although the optional is a temporary.
    for (const auto& raw : database->rawEventsWithMetadataFingerprint(*fingerprint, nullptr)
                               .value_or(std::vector<std::shared_ptr<ZIDRawEventData>>{})) {
      names.push_back(raw->rawEvent()->name());
    }
    return names;
  }
  // Waits for the worker queue while pumping the main queue, which identity reads may wait for.
  static void drain(ZIDMeasurement& engine) {
    // The block owns a share of the flag, so it can still write to it if it runs after the wait
    // has timed out.
    auto done = std::make_shared<std::atomic<bool>>(false);
    engine.schedulerInstance()->scheduleOnWorkerQueueBlockID("test", [done] { *done = true; });
    EXPECT_TRUE(RunLoop::main().runUntil([done] { return done->load(); }, kTestWaitSeconds));
  }

  // Being the first member, the sandbox is destroyed last, after the persisted state and the
  // engines that use its files.
  TemporarySandbox sandbox_{TemporarySandbox::Place::inMemory};
  VirtualClock clock_;
  EngineLogCapture logs_;
  // Shared with the engine through setComponents, so a test can change answers and read counters
  // while an engine is running.
  std::shared_ptr<RecordingComponents> components_ = std::make_shared<RecordingComponents>();
  std::shared_ptr<ZIDPersistedConfig> persisted_;
  std::vector<std::shared_ptr<ZIDMeasurement>> engines_;
};
