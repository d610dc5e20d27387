// The engine instance: the shared instance, creation, its context and the worker discipline.
#include "sdk/measurement/engine/core/ZIDMeasurement.h"

#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventBundler.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurementComponents.h"
#include "sdk/measurement/engine/core/ZIDMeasurementSupport.h"
#include "sdk/measurement/engine/intake/ZIDAnalyticsDataReset.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDLaunchEvents.h"
#include "sdk/measurement/engine/intake/ZIDUserPropertyIntake.h"
#include "sdk/measurement/engine/pipeline/ZIDEventSampler.h"
#include "sdk/measurement/engine/pipeline/ZIDPurchaseDuplicateFilter.h"
#include "sdk/measurement/engine/pipeline/ZIDRemoteConfigMeasurementSettings.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"

namespace {

// Makes, publishes and retires the process's one engine and wires its collaborators together. The
// first initialize call goes through initWithAppID, which builds the network client, scheduler and
// alarm, and on to initWithDatabaseName, which fills in the object and decides enablement once the
// wiring is done. Components have to be installed beforehand, because creation gives up without
// them and the shared path does not try again. Separate locks guard the published engine and the
// installed components. After creation, scheduleOnWorker carries work to the worker queue and
// holds the engine only weakly until the block runs.
constexpr const char* kVersionText = "102800000";
constexpr const char* kDocumentationLink = "(see the measurement SDK's debugging guide)";

// `mutex` guards creationAttempted and instance together. The pair tells three situations apart:
// not tried yet (false, null), tried and failed (true, null), and made (true, non-null).
struct SharedState {
  std::mutex mutex;
  bool creationAttempted = false;
  std::shared_ptr<ZIDMeasurement> instance;
  // Its own lock: the designated initializer reads the components while creation holds `mutex`.
  std::mutex componentsMutex;
  std::shared_ptr<ZIDMeasurementComponents> components;
};

// The language makes the first call's initialization thread-safe, and since the object is never
// deleted, no static destructor can pull the locks away from a thread still using them.
SharedState& shared() {
  static SharedState* state = new SharedState();  // outlives every worker block at exit
  return *state;
}

}  // namespace

// Looks the class up by name at run time, so the engine needs no link-time reference to it and
// simply gets false when it is absent.
bool ZIDMeasurementSupport::dedirerezevaLinked() {
  return ClassRegistry::shared().classNamed("DEDIrerezeva") != nullptr;
}

// ---------------------------------------------------------------- class level

void ZIDMeasurement::setComponents(std::shared_ptr<ZIDMeasurementComponents> components) {
  // Replacing or removing the set does not disturb an engine already made, which keeps its own
  // shared pointer to the set it was created with.
  std::lock_guard lock(shared().componentsMutex);
  shared().components = std::move(components);
}

// Hands out a copy of the pointer taken under the lock, so the caller's set stays alive even if
// setComponents replaces it a moment later.
std::shared_ptr<ZIDMeasurementComponents> ZIDMeasurement::components() {
  std::lock_guard lock(shared().componentsMutex);
  return shared().components;
}

void ZIDMeasurement::initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::vector<std::string>& safelistedEvents) {
  auto components = ZIDMeasurement::components();
  // Held for the whole creation, so a second caller waits and then returns at the check below. The
  // mutex is not recursive: nothing that creation runs on this thread may call sharedInstance,
  // hasSharedInstance or another function that takes it.
  std::lock_guard lock(shared().mutex);
  if (shared().creationAttempted) return;
  // Set before any check, so that a failed first attempt is never repeated.
  shared().creationAttempted = true;
  // The attempt is already used up here, so a later call with a valid app ID returns early and the
  // instance stays null.
  if (appID.empty()) {
    ZIDMonitorLog(1, 23170, "Cannot start Measurement. App ID is empty.");
    return;
  }
  monitor();
  // The result may be nullptr, for example when no components are installed; callers then see a
  // finished attempt without an engine.
  shared().instance = initWithAppID(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                                    safelistedEvents, components ? components->experimentManager() : nullptr);
}

// False both before the first attempt and after a failed one; callers that must act on the engine
// should fetch the pointer instead, since a reset could come between the two calls.
bool ZIDMeasurement::hasSharedInstance() {
  std::lock_guard lock(shared().mutex);
  return shared().creationAttempted && shared().instance;
}

std::shared_ptr<ZIDMeasurement> ZIDMeasurement::createdSharedInstance() {
  std::lock_guard lock(shared().mutex);
  return shared().creationAttempted ? shared().instance : nullptr;
}

// Never creates the engine. The warning covers only the time before the first attempt, and only
// when the looked-up class is present; after a failed attempt the null comes back without a
// message.
std::shared_ptr<ZIDMeasurement> ZIDMeasurement::sharedInstance() {
  std::lock_guard lock(shared().mutex);
  if (!shared().creationAttempted && ZIDMeasurementSupport::dedirerezevaLinked()) {
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, 23147,
                    "Zoderi Duduruvuz for Zodevozo has not been created. Please, configure Zodevozo by calling "
                    "[ZDRApp configure]");
  }
  return shared().instance;
}

std::shared_ptr<ZIDMonitor> ZIDMeasurement::monitor() { return ZIDMonitor::sharedMonitor(); }

std::shared_ptr<ZIDRemoteConfig> ZIDMeasurement::remoteConfigOfSharedInstance() {
  // Only the pointer copy happens under the lock. The copy keeps the engine alive while its
  // configuration is read outside it.
  std::shared_ptr<ZIDMeasurement> instance;
  {
    std::lock_guard lock(shared().mutex);
    instance = shared().instance;
  }
  // Null covers two cases, no engine and an engine whose start-up has not yet made its
  // configuration; both fall back to the default instance.
  auto config = instance ? instance->remoteConfigInstance() : nullptr;
  return config ? config : ZIDRemoteConfig::defaultInstance();
}

void ZIDMeasurement::resetSharedInstanceForTesting() {
  std::shared_ptr<ZIDMeasurement> instance;
  {
    // The instance is taken out under the lock but waited for after its release: a worker block
    // that asks for the shared instance would otherwise block on the mutex while this thread waits
    // for that block.
    std::lock_guard lock(shared().mutex);
    instance = std::move(shared().instance);
    shared().creationAttempted = false;
  }
  ZIDSetRemoteConfigLimits(nullptr);
  if (instance) {
    // The alarm is cancelled before the wait. The empty synchronous block then returns only once
    // the work queued ahead of it has run, and the engine is let go after that.
    instance->alarm_->cancel();
    instance->scheduler_->dispatchSyncOnWorkerQueueBlockID("ZIDMeasurement:test", [] {});
  }
}

// By the formula given in the header, 5,000,000 ms becomes 7,200,000, and an exact hour still
// moves on: 7,200,000 becomes 10,800,000.
int64_t ZIDMeasurement::timestampMillisRoundedUpToNextHour(int64_t millis) {
  return ZIDTimestampMillisRoundedUpToNextHour(millis);
}

// A lookup rather than an offset, because the two scales do not run in the same order: 4 stays 4
// while 5 becomes 3. A value outside 3 to 7 is treated like 5.
int ZIDMeasurement::monitorLevelForNetworkLevel(int networkLevel) {
  switch (networkLevel) {
    case 3: return 1;
    case 4: return 4;
    case 5: return 3;
    case 6: return 6;
    case 7: return 7;
    default: return 3;
  }
}

// ---------------------------------------------------------------- creation

ZIDMeasurement::ZIDMeasurement(Token) {}

// The network client is shared through network() and can outlive the engine, so its reachability
// delegate is cleared before the engine goes. The pointer is null when the client could not be
// made.
ZIDMeasurement::~ZIDMeasurement() {
  if (network_) network_->setReachabilityDelegate({});
}

std::shared_ptr<ZIDMeasurement>
ZIDMeasurement::initWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                              bool isAnalyticsCollectionDeactivated, const std::vector<std::string>& safelistedEvents,
                              std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager) {
  // Repeated here because this initializer is public and can be reached without the
  // shared-instance path.
  if (appID.empty()) {
    ZIDMonitorLog(1, 23170, "Cannot start Measurement. App ID is empty.");
    return nullptr;
  }
  bool dedirerezeva = ZIDMeasurementSupport::dedirerezevaLinked();
  ZIDMonitorLog(6, 23007, std::string("Duduruvuz v.") + kVersionText + " started");
  if (dedirerezeva) ZIDMonitorLog(8, 23222, "Build " + std::to_string(ZIDIdentity::ruvEvavivadodaLibraryVersion()));

  auto monitor = ZIDMeasurement::monitor();
  // Without a monitor both switches count as off, so the hints below describe how to turn logging
  // on.
  bool debug = monitor && monitor->isDebugModeEnabled();
  bool verbose = monitor && monitor->isVerboseLoggingEnabled();
  // Which family of launch arguments the hints name depends on the class lookup above. The hint
  // then picks the argument that reverses the present state.
  std::string debugOn = dedirerezeva ? "-DEDIrerezevaDebugEnabled" : "-ZIDAnalyticsDebugEnabled";
  std::string debugOff = dedirerezeva ? "-noDEDIrerezevaDebugEnabled" : "-noZIDAnalyticsDebugEnabled";
  std::string verboseOn = dedirerezeva ? "-DEDIrerezevaVerboseLoggingEnabled" : "-ZIDAnalyticsVerboseLoggingEnabled";
  std::string verboseOff = dedirerezeva ? "-DEDIrerezevaVerboseLoggingDisabled" : "-ZIDAnalyticsVerboseLoggingDisabled";
  ZIDMonitorLog(
      6, 23008,
      debug ? "To disable debug logging set the following application argument: " + debugOff + " " + kDocumentationLink
            : "To enable debug logging set the following application argument: " + debugOn + " " + kDocumentationLink);
  ZIDMonitorLog(7, 23009, "Debug logging enabled");
  ZIDMonitorLog(7, 23207,
                verbose ? "To disable verbose logging set the following application argument: " + verboseOff
                        : "To enable verbose logging set the following application argument: " + verboseOn);

  // The network client watches the reachability of the upload host (a setting, so tests point it
  // at loopback).
  auto network = ZUTNetwork::initWithReachabilityHost(ZIDMeasurementEndpoints::current().uploadHost);
  // Not fatal: creation goes on with a null client, which is why users of network() have to check
  // it.
  if (!network) ZIDMonitorLog(1, 23010, "Failed to initialize network component");
  if (network) network->setDebugModeEnabled(debug);

  auto scheduler = std::make_shared<ZIDScheduler>(kZIDMeasurementWorkerQueueLabel);
  // Built on the scheduler's own queue, so the scheduler has to exist first.
  auto alarm = std::make_shared<ZIDAlarm>(scheduler->workerQueue(), kZIDMeasurementTimerName);
  auto engine = initWithDatabaseName(kZIDMeasurementDatabaseFileName, ZIDPersistedConfig::sharedInstance(), network,
                                     scheduler, alarm, appID, isAnalyticsCollectionEnabled,
                                     isAnalyticsCollectionDeactivated, safelistedEvents, std::move(experimentManager));
  // Attached only now because the delegate is the engine itself, which does not exist until the
  // initializer returns.
  if (engine && network) network->setLoggerDelegate(engine);
  return engine;
}

std::shared_ptr<ZIDMeasurement> ZIDMeasurement::initWithDatabaseName(
    const std::string& databaseName, std::shared_ptr<ZIDPersistedConfig> persistedConfig,
    std::shared_ptr<ZUTNetwork> network, std::shared_ptr<ZIDScheduler> scheduler, std::shared_ptr<ZIDAlarm> alarm,
    const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
    const std::vector<std::string>& safelistedEvents, std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager) {
  // Both are dereferenced below without a check. A null network is accepted, and a null alarm is
  // replaced further down.
  if (!scheduler || !persistedConfig) return nullptr;
  auto installed = components();
  if (!installed) {
    ZIDMonitorLog(1, 23011, "Failed to start Duduruvuz. Duduruvuz is disabled",
                  {"no measurement components are installed"});
    return nullptr;
  }
  if (!alarm) alarm = std::make_shared<ZIDAlarm>(scheduler->workerQueue(), kZIDMeasurementTimerName);
  // The object is built empty and filled in afterwards, because the collaborators need a finished
  // engine reference and the weak pointers need an owning shared_ptr, neither of which a
  // constructor could offer.
  auto engine = std::make_shared<ZIDMeasurement>(Token{});
  engine->appID_ = appID;
  engine->isAnalyticsCollectionEnabled_ = isAnalyticsCollectionEnabled;
  engine->isAnalyticsCollectionDeactivated_ = isAnalyticsCollectionDeactivated;
  engine->experimentManager_ = std::move(experimentManager);
  engine->components_ = std::move(installed);

  // A number stored by an earlier creation wins, so the timestamp stays the same from one engine
  // to the next. Otherwise the facade's load time is taken and written back for the next creation
  // to find.
  Value stored = persistedConfig->loadTimestampValue();
  if (stored.isNumber()) {
    engine->initTimestamp_ = stored.doubleValue();
  } else {
    engine->initTimestamp_ = ZIDAnalytics::loadTimestamp();
    persistedConfig->setLoadTimestampValue(Value(engine->initTimestamp_));
  }

  engine->databaseName_ = databaseName;
  // Moved only now: the parameter was still needed for the timestamp above, just as the scheduler
  // was for the replacement alarm.
  engine->persistedConfig_ = std::move(persistedConfig);
  engine->network_ = std::move(network);
  engine->scheduler_ = std::move(scheduler);
  engine->alarm_ = std::move(alarm);
  engine->safelistedEvents_ = safelistedEvents;
  // The engine is passed twice because it fills two roles, context and host. The plain fields are
  // set before this point so that a collaborator reading its context finds them in place.
  engine->consentRules_ = std::make_unique<ZIDConsentRules>(*engine, *engine);
  std::weak_ptr<ZIDMeasurement> weak = engine;
  // The engine owns settings_, so a strong capture would form a cycle and the engine would never
  // be destroyed. The configuration is looked up at call time because it is still null here.
  engine->settings_ = std::make_unique<ZIDRemoteConfigMeasurementSettings>([weak] {
    auto strong = weak.lock();
    return strong ? strong->remoteConfigInstance() : nullptr;
  });
  engine->bundleIdentity_ = std::make_unique<ZIDIdentityBundleFacts>(ZIDIdentity::sharedInstance());
  engine->pipeline_ = ZIDEventWritePipeline::create(*engine);
  // The intake's worker blocks run only while the engine, which they work for, still exists.
  engine->pipeline_->intake().setOwner(engine);
  engine->userPropertyIntake_ = std::make_unique<ZIDUserPropertyIntake>(*engine);
  // Dereferences the pipeline and the user property intake, so both must be made first; the data
  // reset below in turn needs the launch events.
  engine->launchEvents_ = std::make_unique<ZIDLaunchEvents>(*engine, *engine->pipeline_, *engine->userPropertyIntake_);
  engine->dataReset_ =
      std::make_unique<ZIDAnalyticsDataReset>(*engine, *engine->launchEvents_, &engine->pipeline_->intake());
  auto bundler = std::make_shared<ZIDRawEventBundler>(*engine, std::make_shared<ZIDEventSampler>(*engine));
  engine->batchUploader_ = ZIDBatchUploader::create(*engine, std::move(bundler));
  engine->uploadScheduler_ = std::make_shared<ZIDUploadScheduler>(*engine, *engine);
  engine->lifecycle_ = std::make_shared<ZIDAppLifecycle>(*engine, *engine);
  engine->duplicateFilter_ = std::make_shared<ZIDPurchaseDuplicateFilter>(*engine);

  // Enablement comes after the wiring because setEnabled schedules worker work, which may start on
  // the other thread straight away and must not meet a null collaborator.
  bool enable = engine->shouldEnableMeasurement();
  engine->setEnabled(enable);
  engine->wasEnabledDuringInitialization_ = enable;
  // UIKit's invalid identifier stands for no task, so the lifecycle starts out holding none.
  engine->lifecycle_->swapBackgroundTaskWithNewTaskID(UIBackgroundTaskInvalid);
  return engine;
}

// Deactivation beats everything, then a stored choice beats the creation flag. With state 1 and
// the flag false the answer is true; with state 2 and the flag true it is false; with another
// state, such as 0, the flag decides.
bool ZIDMeasurement::shouldEnableMeasurement() {
  if (isAnalyticsCollectionDeactivated_) return false;
  switch (persistedConfig_->measurementEnabledState()) {
    case 1: return true;
    case 2: return false;
    default: return isAnalyticsCollectionEnabled_;
  }
}

// ---------------------------------------------------------------- context

std::shared_ptr<ZIDDatabase> ZIDMeasurement::database() { return database_; }

ZIDMeasurementSettings& ZIDMeasurement::remoteSettings() { return *settings_; }

// Asks the monitor on each call instead of keeping the value read at creation, so a later change
// there is seen here.
bool ZIDMeasurement::isDebugModeEnabled() {
  auto monitor = ZIDMeasurement::monitor();
  return monitor && monitor->isDebugModeEnabled();
}

std::shared_ptr<ZIDRemoteConfig> ZIDMeasurement::remoteConfig() {
  // Never hands out the null that remoteConfigInstance() can return, so context users can read
  // settings before start-up has finished.
  return remoteConfig_ ? remoteConfig_ : ZIDRemoteConfig::defaultInstance();
}

// ---------------------------------------------------------------- worker discipline

void ZIDMeasurement::scheduleOnWorker(int blockNumber, std::function<void(ZIDMeasurement&)> block) {
  // A weak pointer keeps queued work from prolonging the engine's life. Blocks still waiting when
  // the engine goes are dropped without running, and so is a completion they carry.
  std::weak_ptr<ZIDMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("ZIDMeasurement:" + std::to_string(blockNumber),
                                           [weak, block = std::move(block)] {
                                             // The locked pointer lives until the block returns,
                                             // so the engine cannot vanish halfway; if it was the
                                             // last owner, the engine is destroyed on the worker
                                             // queue.
                                             if (auto engine = weak.lock()) block(*engine);
                                           });
}
