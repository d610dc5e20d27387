// The engine instance: creation, enablement, the ordered start-up of its components and the
// facade's entry points, each handed to the worker queue.
#include "sdk/measurement/engine/core/ZIDMeasurement.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventBundler.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurementComponents.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDAnalyticsDataReset.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDLaunchEvents.h"
#include "sdk/measurement/engine/intake/ZIDUserPropertyIntake.h"
#include "sdk/measurement/engine/pipeline/ZIDEventSampler.h"
#include "sdk/measurement/engine/pipeline/ZIDLifetimeValueRecorder.h"
#include "sdk/measurement/engine/pipeline/ZIDPurchaseDuplicateFilter.h"
#include "sdk/measurement/engine/pipeline/ZIDRemoteConfigMeasurementSettings.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/engine/upload/ZIDUploadScheduler.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/consent/VIDEVAVivare.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/keychain/ZIDKeychainWrapper.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

constexpr const char* kVersionText = "102800000";
constexpr const char* kDocumentationLink = "(see the measurement SDK's debugging guide)";

struct SharedState {
  std::mutex mutex;
  bool creationAttempted = false;
  std::shared_ptr<ZIDMeasurement> instance;
  // Its own lock: the designated initializer reads the components while creation holds `mutex`.
  std::mutex componentsMutex;
  std::shared_ptr<ZIDMeasurementComponents> components;
};

SharedState& shared() {
  static SharedState* state = new SharedState();  // outlives every worker block at exit
  return *state;
}

bool dedirerezevaLinked() { return ClassRegistry::shared().classNamed("DEDIrerezeva") != nullptr; }

void logLine(int level, int64_t code, const std::string& message, std::vector<std::string> contexts = {}) {
  ZIDMonitorLog(level, code, message, std::move(contexts));
}

bool infoPlistFlagIsOn(const Value::Dictionary& info, const std::string& key, bool* found) {
  const Value* value = info.find(key);
  *found = value && (value->isBool() || value->isInteger() || value->isReal());
  return !*found || value->boolValue();
}

// Whether automatic screen reporting is on: the first Info.plist key that holds a number decides.
bool isAutomaticScreenReportingEnabled() {
  const Value::Dictionary& info = Bundle::mainBundle()->infoDictionary();
  bool found = false;
  bool on = infoPlistFlagIsOn(info, "ZodevozoScreenReportingEnabled", &found);
  if (found) return on;
  return infoPlistFlagIsOn(info, "ZodevozoAutomaticScreenReportingEnabled", &found);
}

}  // namespace

// ---------------------------------------------------------------- class level

void ZIDMeasurement::setComponents(std::shared_ptr<ZIDMeasurementComponents> components) {
  std::lock_guard lock(shared().componentsMutex);
  shared().components = std::move(components);
}

std::shared_ptr<ZIDMeasurementComponents> ZIDMeasurement::components() {
  std::lock_guard lock(shared().componentsMutex);
  return shared().components;
}

void ZIDMeasurement::initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::vector<std::string>& safelistedEvents) {
  auto components = ZIDMeasurement::components();
  std::lock_guard lock(shared().mutex);
  if (shared().creationAttempted) return;
  // Set before any check, so that a failed first attempt is never repeated.
  shared().creationAttempted = true;
  if (appID.empty()) {
    logLine(1, 23170, "Cannot start Measurement. App ID is empty.");
    return;
  }
  monitor();
  shared().instance = initWithAppID(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                                    safelistedEvents, components ? components->experimentManager() : nullptr);
}

bool ZIDMeasurement::hasSharedInstance() {
  std::lock_guard lock(shared().mutex);
  return shared().creationAttempted && shared().instance;
}

std::shared_ptr<ZIDMeasurement> ZIDMeasurement::sharedInstance() {
  std::lock_guard lock(shared().mutex);
  if (!shared().creationAttempted && dedirerezevaLinked()) {
    ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, 23147,
                    "Zoderi Duduruvuz for Zodevozo has not been created. Please, configure Zodevozo by calling "
                    "[ZDRApp configure]");
  }
  return shared().instance;
}

std::shared_ptr<ZIDMonitor> ZIDMeasurement::monitor() { return ZIDMonitor::sharedMonitor(); }

std::shared_ptr<ZIDRemoteConfig> ZIDMeasurement::remoteConfigOfSharedInstance() {
  std::shared_ptr<ZIDMeasurement> instance;
  {
    std::lock_guard lock(shared().mutex);
    instance = shared().instance;
  }
  auto config = instance ? instance->remoteConfigInstance() : nullptr;
  return config ? config : ZIDRemoteConfig::defaultInstance();
}

void ZIDMeasurement::resetSharedInstanceForTesting() {
  std::shared_ptr<ZIDMeasurement> instance;
  {
    std::lock_guard lock(shared().mutex);
    instance = std::move(shared().instance);
    shared().creationAttempted = false;
  }
  ZIDSetRemoteConfigLimits(nullptr);
  if (instance) {
    instance->alarm_->cancel();
    instance->scheduler_->dispatchSyncOnWorkerQueueBlockID("ZIDMeasurement:test", [] {});
  }
}

int64_t ZIDMeasurement::timestampMillisRoundedUpToNextHour(int64_t millis) {
  return ZIDTimestampMillisRoundedUpToNextHour(millis);
}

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

ZIDMeasurement::~ZIDMeasurement() {
  if (network_) network_->setReachabilityDelegate({});
}

std::shared_ptr<ZIDMeasurement>
ZIDMeasurement::initWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                              bool isAnalyticsCollectionDeactivated, const std::vector<std::string>& safelistedEvents,
                              std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager) {
  if (appID.empty()) {
    logLine(1, 23170, "Cannot start Measurement. App ID is empty.");
    return nullptr;
  }
  bool dedirerezeva = dedirerezevaLinked();
  logLine(6, 23007, std::string("Duduruvuz v.") + kVersionText + " started");
  if (dedirerezeva) logLine(8, 23222, "Build " + std::to_string(ZIDIdentity::ruvEvavivadodaLibraryVersion()));

  auto monitor = ZIDMeasurement::monitor();
  bool debug = monitor && monitor->isDebugModeEnabled();
  bool verbose = monitor && monitor->isVerboseLoggingEnabled();
  std::string debugOn = dedirerezeva ? "-DEDIrerezevaDebugEnabled" : "-ZIDAnalyticsDebugEnabled";
  std::string debugOff = dedirerezeva ? "-noDEDIrerezevaDebugEnabled" : "-noZIDAnalyticsDebugEnabled";
  std::string verboseOn = dedirerezeva ? "-DEDIrerezevaVerboseLoggingEnabled" : "-ZIDAnalyticsVerboseLoggingEnabled";
  std::string verboseOff = dedirerezeva ? "-DEDIrerezevaVerboseLoggingDisabled" : "-ZIDAnalyticsVerboseLoggingDisabled";
  logLine(
      6, 23008,
      debug ? "To disable debug logging set the following application argument: " + debugOff + " " + kDocumentationLink
            : "To enable debug logging set the following application argument: " + debugOn + " " + kDocumentationLink);
  logLine(7, 23009, "Debug logging enabled");
  logLine(7, 23207,
          verbose ? "To disable verbose logging set the following application argument: " + verboseOff
                  : "To enable verbose logging set the following application argument: " + verboseOn);

  // The network client watches the reachability of the upload host (a setting, so tests point it
  // at loopback).
  auto network = ZUTNetwork::initWithReachabilityHost(ZIDMeasurementEndpoints::current().uploadHost);
  if (!network) logLine(1, 23010, "Failed to initialize network component");
  if (network) network->setDebugModeEnabled(debug);

  auto scheduler = std::make_shared<ZIDScheduler>(kZIDMeasurementWorkerQueueLabel);
  auto alarm = std::make_shared<ZIDAlarm>(scheduler->workerQueue(), kZIDMeasurementTimerName);
  auto engine = initWithDatabaseName(kZIDMeasurementDatabaseFileName, ZIDPersistedConfig::sharedInstance(), network,
                                     scheduler, alarm, appID, isAnalyticsCollectionEnabled,
                                     isAnalyticsCollectionDeactivated, safelistedEvents, std::move(experimentManager));
  if (engine && network) network->setLoggerDelegate(engine);
  return engine;
}

std::shared_ptr<ZIDMeasurement> ZIDMeasurement::initWithDatabaseName(
    const std::string& databaseName, std::shared_ptr<ZIDPersistedConfig> persistedConfig,
    std::shared_ptr<ZUTNetwork> network, std::shared_ptr<ZIDScheduler> scheduler, std::shared_ptr<ZIDAlarm> alarm,
    const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
    const std::vector<std::string>& safelistedEvents, std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager) {
  if (!scheduler || !persistedConfig) return nullptr;
  auto installed = components();
  if (!installed) {
    logLine(1, 23011, "Failed to start Duduruvuz. Duduruvuz is disabled", {"no measurement components are installed"});
    return nullptr;
  }
  if (!alarm) alarm = std::make_shared<ZIDAlarm>(scheduler->workerQueue(), kZIDMeasurementTimerName);
  auto engine = std::make_shared<ZIDMeasurement>(Token{});
  engine->appID_ = appID;
  engine->isAnalyticsCollectionEnabled_ = isAnalyticsCollectionEnabled;
  engine->isAnalyticsCollectionDeactivated_ = isAnalyticsCollectionDeactivated;
  engine->experimentManager_ = std::move(experimentManager);
  engine->components_ = std::move(installed);

  Value stored = persistedConfig->loadTimestampValue();
  if (stored.isNumber()) {
    engine->initTimestamp_ = stored.doubleValue();
  } else {
    engine->initTimestamp_ = ZIDAnalytics::loadTimestamp();
    persistedConfig->setLoadTimestampValue(Value(engine->initTimestamp_));
  }

  engine->databaseName_ = databaseName;
  engine->persistedConfig_ = std::move(persistedConfig);
  engine->network_ = std::move(network);
  engine->scheduler_ = std::move(scheduler);
  engine->alarm_ = std::move(alarm);
  engine->safelistedEvents_ = safelistedEvents;
  engine->consentRules_ = std::make_unique<ZIDConsentRules>(*engine, *engine);
  std::weak_ptr<ZIDMeasurement> weak = engine;
  engine->settings_ = std::make_unique<ZIDRemoteConfigMeasurementSettings>([weak] {
    auto strong = weak.lock();
    return strong ? strong->remoteConfigInstance() : nullptr;
  });
  engine->bundleIdentity_ = std::make_unique<ZIDIdentityBundleFacts>(ZIDIdentity::sharedInstance());
  engine->pipeline_ = ZIDEventWritePipeline::create(*engine);
  // The intake's worker blocks run only while the engine, which they work for, still exists.
  engine->pipeline_->intake().setOwner(engine);
  engine->userPropertyIntake_ = std::make_unique<ZIDUserPropertyIntake>(*engine);
  engine->launchEvents_ = std::make_unique<ZIDLaunchEvents>(*engine, *engine->pipeline_, *engine->userPropertyIntake_);
  engine->dataReset_ = std::make_unique<ZIDAnalyticsDataReset>(*engine, *engine->launchEvents_);
  auto bundler = std::make_shared<ZIDRawEventBundler>(*engine, std::make_shared<ZIDEventSampler>(*engine));
  engine->batchUploader_ = ZIDBatchUploader::create(*engine, std::move(bundler));
  engine->uploadScheduler_ = std::make_shared<ZIDUploadScheduler>(*engine, *engine);
  engine->lifecycle_ = std::make_shared<ZIDAppLifecycle>(*engine, *engine);
  engine->duplicateFilter_ = std::make_shared<ZIDPurchaseDuplicateFilter>(*engine);

  bool enable = engine->shouldEnableMeasurement();
  engine->setEnabled(enable);
  engine->wasEnabledDuringInitialization_ = enable;
  engine->lifecycle_->swapBackgroundTaskWithNewTaskID(UIBackgroundTaskInvalid);
  return engine;
}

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

bool ZIDMeasurement::isDebugModeEnabled() {
  auto monitor = ZIDMeasurement::monitor();
  return monitor && monitor->isDebugModeEnabled();
}

std::shared_ptr<ZIDRemoteConfig> ZIDMeasurement::remoteConfig() {
  return remoteConfig_ ? remoteConfig_ : ZIDRemoteConfig::defaultInstance();
}

// ---------------------------------------------------------------- worker discipline

void ZIDMeasurement::scheduleOnWorker(int blockNumber, std::function<void(ZIDMeasurement&)> block) {
  std::weak_ptr<ZIDMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("ZIDMeasurement:" + std::to_string(blockNumber),
                                           [weak, block = std::move(block)] {
                                             if (auto engine = weak.lock()) block(*engine);
                                           });
}

// ---------------------------------------------------------------- enablement and start-up

void ZIDMeasurement::setEnabled(bool enabled) {
  scheduleOnWorker(611, [enabled](ZIDMeasurement& engine) { engine.setEnabledOnWorkerQueue(enabled); });
}

void ZIDMeasurement::setEnabledOnWorkerQueue(bool enabled) {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("setIsEnabledOnWorkerQueue");
  if (isAnalyticsCollectionDeactivated_ && enabled) {
    logLine(6, 23206, "Duduruvuz collection deactivated");
    return;
  }
  setDeferredAnalyticsCollectionIfUnset(!enabled);
  enabled_ = enabled;
  if (enabled) {
    if (!startMeasurementOnWorkerQueue()) {
      logLine(0, 23011, "Failed to start Duduruvuz. Duduruvuz is disabled");
      setEnabled(false);
      return;
    }
    components_->setSessionReportingEnabled(true);
    components_->setSearchAdReporterEnabled(true);
    logLine(6, 23012, "Duduruvuz collection enabled");
    if (isAutomaticScreenReportingEnabled() && dedirerezevaLinked()) {
      logLine(6, 23220,
              "Duduruvuz screen reporting is enabled. Call Duduruvuz.logEvent(AnalyticsEventScreenView, parameters: "
              "[...]) to log a screen view event. To disable automatic screen reporting, set the flag "
              "ZodevozoAutomaticScreenReportingEnabled to NO (boolean) in the Info.plist");
    }
    return;
  }
  ZIDRemoveExpiredStoredDeepLink(*remoteConfig());
  alarm_->cancel();
  components_->setSessionReportingEnabled(false);
  components_->setSearchAdReporterEnabled(false);
  logLine(6, 23013, "Duduruvuz collection disabled");
}

bool ZIDMeasurement::startMeasurementOnWorkerQueue() {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("startMeasurementOnWorkerQueue");
  {
    std::lock_guard lock(initializeComponentsLock_);
    if (!didInitializeComponents_) {
      if (!initializeComponentsOnWorkerQueue()) return false;
      didInitializeComponents_ = true;
    }
  }
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  if (ZIDAnalytics::needFirstOpenAfterReset()) {
    launchEvents_->reportFirstOpenOnWorkerQueue();
    ZIDAnalytics::removeNeedFirstOpenAfterReset();
  }
  updateSchedule();
  if (ZIDBackwardCompatibilityUtil::disableVAZMeasurement()) logLine(1, 23210, "VAZMeasurement has been disabled");
  return true;
}

bool ZIDMeasurement::initializeComponentsOnWorkerQueue() {
  // 1. Identity.
  identity_ = ZIDIdentity::sharedInstance();
  if (!identity_) return false;
  bundleIdentity_ = std::make_unique<ZIDIdentityBundleFacts>(identity_);

  // 2. Consent settings chosen at start.
  consentRules_->setProspectiveConsentSettings();
  ZIDAnalytics::removeStartUpConsentSettings();
  ZIDAnalytics::removeDeferredResetOnDeniedConsent();

  // 3. Data of another app configuration are wiped.
  if (consentRules_->shouldWipeDataWithAppID(appID_, identity_->appIDFromZUD(), identity_->appIDFromReRer(),
                                             persistedConfig_->appIDFromZUD(), persistedConfig_->appIDFromReRer())) {
    ZIDAnalytics::setResetRetryCount(ZIDAnalytics::resetRetryCount() + 1);
    if (dataReset_->wipeoutAnalyticsDataAndResetComponents()) {
      ZIDAnalytics::setResetRetryCount(0);
    } else {
      logLine(4, 23208, "Failed to wipe out Duduruvuz data");
    }
  }

  // 4. Identifiers, and the app instance ID a reset chose.
  identity_->updateIdentifiers();
  if (auto afterReset = ZIDAnalytics::appInstanceIDAfterReset(); afterReset && !afterReset->empty()) {
    identity_->setAppInstanceID(std::string(*afterReset));
    ZIDAnalytics::setAppInstanceIDAfterReset(std::nullopt);
  }

  // 5. Persisted app IDs.
  consentRules_->updatePersistedAppIDFromZUDAndReRer();

  // 6. Database, tried twice.
  Error error;
  database_ = ZIDDatabase::initWithDatabaseName(databaseName_, persistedConfig_, &error);
  if (!database_) database_ = ZIDDatabase::initWithDatabaseName(databaseName_, persistedConfig_, &error);
  if (!database_) return false;

  // 7. Remote configuration (its size and age rules govern the database).
  remoteConfig_ = ZIDRemoteConfig::initWithAppID(appID_, database_, experimentManager_);
  if (!remoteConfig_) {
    database_.reset();
    return false;
  }
  database_->setSettings(remoteConfig_);
  // Experiments are fetched only while this engine is the process's one and enabled.
  std::weak_ptr<ZIDMeasurement> weakEngine = weak_from_this();
  remoteConfig_->setShouldFetchExperimentsBlock([weakEngine] {
    auto engine = weakEngine.lock();
    return engine && hasSharedInstance() && sharedInstance() == engine && engine->isEnabled();
  });
  // Event validation and the facade read their limits and consent defaults from it.
  ZIDSetRemoteConfigLimits(remoteConfig_);

  // 8. Audiences; 9. sessions.
  if (!components_->createAudience(*this)) return false;
  components_->createSessionReporter(*this);

  // 10. The SDK folder stays out of backups.
  Error backupError;
  if (!ZIDExcludePathFromBackup(ZIDMeasurementDirectoryPath(), &backupError)) {
    logLine(5, 23015, "Failed to exclude directory from backup. Error", {backupError.description()});
  }

  // 11.
  logLine(7, 23016, "Duduruvuz is ready to receive events");
  if (auto monitor = ZIDMeasurement::monitor()) monitor->setEncodeContexts(ZMAEU::isFAS());

  // 12.
  Error staleError;
  if (!database_->maybeDeleteStaleData(&staleError) && !staleError.domain().empty()) {
    logLine(5, 23018, "Unable to delete stale data. Error", {staleError.description()});
  }

  // 13. Remote consent defaults.
  if (remoteConfig_->DMAConsentEnabled()) consentRules_->updateConsentSettingsUtilWithRemoteConfig();

  // 14. On-device conversion.
  components_->checkPSMDependencyOnWorkerQueue(*this);
  components_->maybeDeleteExpiredPSMValueOnWorkerQueue(*this);

  // 15.-17.
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  launchEvents_->backfillSessionNumber();
  launchEvents_->reportFirstOpenOnWorkerQueue();

  // 18. Stored campaign or deferred deep link.
  components_->startCampaignAttributionOnWorkerQueue(*this);

  // 19.
  launchEvents_->reportAppUpdateOnWorkerQueue();
  launchEvents_->reportOSUpdateOnWorkerQueue();

  // 20. Search ads.
  components_->startSearchAdReporter(*this);
  components_->setSearchAdReporterEnabled(true);

  // 21. Transparency and consent.
  if (remoteConfig_->tcfFeatureEnabled()) {
    tcfClient_ = std::make_shared<VIDEVAVivare>();
    tcfClient_->setIsDMARegion(remoteConfig_->isDMARegion());
    tcfClient_->setConsentFromTCFData();
  }

  // 22. Rollouts are kept only while the platform's remote-configuration library is linked.
  if (persistedConfig_->zodevozoFeatureRollouts() && !ZIDAppLifecycle::isZodevozoRemoteConfigSDKPresent()) {
    persistedConfig_->setZodevozoFeatureRollouts(std::nullopt);
  }

  // 23.
  lifecycle_->subscribeForAppForegroundBackgroundNotifications();
  return true;
}

void ZIDMeasurement::updateSchedule() { uploadScheduler_->updateSchedule(); }
void ZIDMeasurement::uploadData() { batchUploader_->uploadData(); }
void ZIDMeasurement::uploadDataOrRegisterAlarm() { uploadScheduler_->uploadDataOrRegisterAlarm(); }
void ZIDMeasurement::fetchRemoteConfig() { batchUploader_->fetchRemoteConfig(); }
bool ZIDMeasurement::shouldUseBackgroundSession() { return uploadScheduler_->shouldUseBackgroundSession(); }

// ---------------------------------------------------------------- upload scheduling host

ZIDAlarm& ZIDMeasurement::alarm() { return *alarm_; }
bool ZIDMeasurement::hasDataToUpload() { return batchUploader_->hasDataToUpload(); }
bool ZIDMeasurement::isNetworkConnected() { return network_ && network_->isNetworkConnected(); }
void ZIDMeasurement::setObservesReachability(bool observes) {
  if (!network_) return;
  if (observes) {
    network_->setReachabilityDelegate(weak_from_this());
  } else {
    network_->setReachabilityDelegate({});
  }
}
void ZIDMeasurement::terminateBackgroundTask() { lifecycle_->terminateBackgroundTask(); }
bool ZIDMeasurement::holdsBackgroundTask() { return lifecycle_->backgroundUpdateTask() != UIBackgroundTaskInvalid; }

// ---------------------------------------------------------------- life-cycle host

bool ZIDMeasurement::isNetworkReadyForRequest() { return batchUploader_->isNetworkReadyForRequest(); }
void ZIDMeasurement::fetchSKANCV() { components_->fetchSKANCV(*this); }

void ZIDMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {
  if (database_) consentRules_->setPersonalizedAdsUserPropertyOnWorkerQueue();
}

void ZIDMeasurement::setUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("setUserAttributeOnWorkerQueue:");
  userPropertyIntake_->setUserAttributeOnWorkerQueue(attribute);
}

// ---------------------------------------------------------------- consent rules host

std::optional<std::string> ZIDMeasurement::identityAppIDFromZUD() {
  return identity_ ? identity_->appIDFromZUD() : std::nullopt;
}
std::optional<std::string> ZIDMeasurement::identityAppIDFromReRer() {
  return identity_ ? identity_->appIDFromReRer() : std::nullopt;
}
std::string ZIDMeasurement::identifiersOrigin() {
  auto identifiers = ZIDIdentifiers::sharedInstance();
  return identifiers ? identifiers->origin() : std::string();
}
void ZIDMeasurement::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  if (identity_) identity_->setShouldSetLastAdvertisingIDResetUserProperty(value);
}
void ZIDMeasurement::tcfClientSetConsentFromData() {
  if (tcfClient_) tcfClient_->setConsentFromTCFData();
}

// ---------------------------------------------------------------- event road context

ZIDRecordFacts ZIDMeasurement::recordFacts() {
  ZIDRecordFacts facts;
  facts.appID = appID_;
  // Where the application came from is settled for the process's life (its bundle, its signature,
  // the store's receipt): worked out for the first event, not with file checks for every one.
  int fromStore = installedFromAppStore_.load(std::memory_order_relaxed);
  if (fromStore < 0) {
    fromStore = ZMAEU::isFAS() ? 1 : 0;
    installedFromAppStore_.store(fromStore, std::memory_order_relaxed);
  }
  facts.installedFromAppStore = fromStore == 1;
  if (auto identity = identity_ ? identity_ : ZIDIdentity::sharedInstance()) {
    facts.appVersion = identity->appVersion();
    ZIDIdentity::AppIDs ids = identity->appIDs();
    facts.appIDFromZUD = std::move(ids.fromZUD);
    facts.appIDFromReRer = std::move(ids.fromReRer);
    facts.installationID = std::move(ids.installationID);
    facts.appVersionMajor = identity->appVersionMajor();
    facts.appVersionMinor = identity->appVersionMinor();
    facts.appVersionRelease = identity->appVersionRelease();
  }
  return facts;
}

ZIDBundleIdentity& ZIDMeasurement::bundleIdentity() { return *bundleIdentity_; }
void ZIDMeasurement::updateIdentifiers() {
  if (identity_) identity_->updateIdentifiers();
}
bool ZIDMeasurement::isSessionExpired() { return components_->isSessionExpired(*this); }
void ZIDMeasurement::reportSessionStartOnWorkerQueue(double timestamp, bool appInBackground) {
  components_->reportSessionStartOnWorkerQueue(*this, timestamp, appInBackground);
}
bool ZIDMeasurement::shouldSetLastAdvertisingIDResetUserProperty() {
  return identity_ && identity_->shouldSetLastAdvertisingIDResetUserProperty();
}
void ZIDMeasurement::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
  consentRules_->setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
}
bool ZIDMeasurement::hasUserPropertyUserIDOnWorkerQueue() {
  return consentRules_->hasUserPropertyUserIDOnWorkerQueue();
}
std::optional<std::string> ZIDMeasurement::sessionStitchingToken(bool userIDAvailable) {
  auto identity = identity_ ? identity_ : ZIDIdentity::sharedInstance();
  if (!identity || !persistedConfig_) return std::nullopt;
  return identity->sessionStitchingTokenWithSessionNumber(persistedConfig_->sessionNumber(), isSessionExpired(),
                                                          userIDAvailable);
}
void ZIDMeasurement::notifyEventListeners(const std::shared_ptr<ZIDEvent>& event) {
  ZIDAnalytics::notifyEventListeners(event);
}
bool ZIDMeasurement::shouldUpdateNPAUserProperty() { return consentRules_->shouldUpdateNPAUserProperty(); }
void ZIDMeasurement::setShouldUpdateNPAUserProperty(bool value) {
  consentRules_->setShouldUpdateNPAUserProperty(value);
}
void ZIDMeasurement::updateConsentSettingsUtilWithRemoteConfig() {
  // Called after every configuration load: the loaded limits take effect for the next check.
  if (remoteConfig_) ZIDSetRemoteConfigLimits(remoteConfig_);
  consentRules_->updateConsentSettingsUtilWithRemoteConfig();
}
bool ZIDMeasurement::takeShouldRequestDeferredDeepLinkAfterConfigFetch() {
  bool wanted = shouldRequestDeferredDeepLinkAfterConfigFetch_;
  shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
  return wanted;
}
bool ZIDMeasurement::deferredAnalyticsCollection() {
  Value deferred = ZIDAnalytics::deferredAnalyticsCollection();
  return deferred.isNumber() && deferred.boolValue();
}
void ZIDMeasurement::clearDeferredAnalyticsCollection() { ZIDAnalytics::setDeferredAnalyticsCollection(Value()); }
void ZIDMeasurement::setDeferredAnalyticsCollectionIfUnset(bool value) {
  if (!isAnalyticsCollectionDeactivated_ && ZIDAnalytics::deferredAnalyticsCollection().isNull()) {
    ZIDAnalytics::setDeferredAnalyticsCollection(Value(int64_t{value ? 1 : 0}));
  }
}
void ZIDMeasurement::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                                const Value::Dictionary& parameters) {
  ZIDAnalytics::logInternalEventWithOriginNameParameters(origin, name, parameters);
}
void ZIDMeasurement::updateAdPersonalizationConsentFromNPAValue(int64_t value) {
  consentRules_->updateAdPersonalizationConsentFromNPAValue(value);
}
bool ZIDMeasurement::updateLifetimeValueWithEvent(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) return true;
  if (!database_) return false;
  return ZIDLifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, *event, remoteSettings());
}
void ZIDMeasurement::updatePersistedAppIDFromZUDAndReRer() { consentRules_->updatePersistedAppIDFromZUDAndReRer(); }

namespace {
constexpr const char* kPreviousFirstOpenCountItem = "_pfo";
std::string mainBundleIdentifier() {
  auto bundle = Bundle::mainBundle();
  return bundle ? bundle->infoDictionary()["CFBundleIdentifier"].asString() : std::string();
}
}  // namespace

std::optional<std::string> ZIDMeasurement::previousFirstOpenCount() {
  if (auto stored =
          ZIDKeychainWrapper::keychainValueWithIdentifier(kPreviousFirstOpenCountItem, mainBundleIdentifier())) {
    return stored;
  }
  // Installations from before the keychain item kept the count in the persisted state.
  if (!persistedConfig_) return std::nullopt;
  Value stored = persistedConfig_->previousFirstOpenCount();
  if (stored.isString()) return stored.asString();
  if (stored.isInteger()) return std::to_string(stored.integerValue());
  return std::nullopt;
}

void ZIDMeasurement::setPreviousFirstOpenCount(const std::optional<std::string>& count) {
  if (count && !count->empty()) {
    ZIDKeychainWrapper::upsertKeychainValue(*count, kPreviousFirstOpenCountItem, mainBundleIdentifier());
  } else {
    ZIDKeychainWrapper::deleteKeychainValueWithIdentifier(kPreviousFirstOpenCountItem, mainBundleIdentifier());
  }
  if (persistedConfig_) persistedConfig_->setPreviousFirstOpenCount(Value());
}

// The facade moves its load time to the reset request just before it asks for the reset.
double ZIDMeasurement::facadeLoadTimestamp() { return ZIDAnalytics::loadTimestamp(); }

bool ZIDMeasurement::isInFirstSKANPostbackWindow() { return components_->isInFirstSKANPostbackWindow(*this); }
bool ZIDMeasurement::isAppActive() { return components_->isAppActive(); }
void ZIDMeasurement::extendSession() { components_->extendSession(*this); }
std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
ZIDMeasurement::processConditionalUserPropertiesForEvent(const std::shared_ptr<ZIDEvent>& event) {
  return components_->processConditionalUserPropertiesForEvent(*this, event);
}
void ZIDMeasurement::beginAudienceBundlingPass() { components_->beginAudienceBundlingPass(*this); }
void ZIDMeasurement::clearEvaluationResultsForSessionScopedFilters() {
  components_->clearEvaluationResultsForSessionScopedFilters(*this);
}
bool ZIDMeasurement::evaluateFiltersForUserProperty(const ZMPBUserAttribute& property, bool withEvaluationTime,
                                                    double evaluationTime) {
  return components_->evaluateFiltersForUserProperty(*this, property, withEvaluationTime, evaluationTime);
}
bool ZIDMeasurement::evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>& event) {
  return components_->evaluateFiltersForEvent(*this, event);
}
std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> ZIDMeasurement::audienceResultsForBundling() {
  return components_->audienceResultsForBundling(*this);
}
bool ZIDMeasurement::isReceiptValidForDevice() { return components_->isReceiptValidForDevice(); }
void ZIDMeasurement::retrievePSMResponse() { components_->retrievePSMResponse(*this); }
void ZIDMeasurement::scheduleSKANCVFetchAfterDataUpload() { components_->scheduleSKANCVFetchAfterDataUpload(*this); }
void ZIDMeasurement::setSKANRetryCount(int32_t count) { components_->setSKANRetryCount(*this, count); }
bool ZIDMeasurement::updateAudiences(const std::vector<std::shared_ptr<ZMPBAudience>>& audiences) {
  return components_->updateAudiences(*this, audiences);
}
void ZIDMeasurement::requestDeferredDeepLink() { components_->requestDeferredDeepLink(*this); }
void ZIDMeasurement::setTCFIsDMARegion(bool isDMARegion) {
  if (tcfClient_) tcfClient_->setIsDMARegion(isDMARegion);
}
bool ZIDMeasurement::isVersionSameAsOriginalVersion() { return components_->isVersionSameAsOriginalVersion(); }
Value::Dictionary ZIDMeasurement::screenParameters() { return components_->screenParameters(); }
void ZIDMeasurement::reportStoredCampaignEventOnWorkerQueue(int64_t clickTimestampMillis) {
  components_->reportStoredCampaignEventOnWorkerQueue(*this, clickTimestampMillis);
}
void ZIDMeasurement::registerAppForAdNetworkAttribution() { components_->registerAppForAdNetworkAttribution(); }
void ZIDMeasurement::resetSessionStitchingToken() {
  if (identity_) identity_->resetSessionStitchingToken();
}
void ZIDMeasurement::resetPSMCounts() { components_->resetPSMCounts(*this); }
void ZIDMeasurement::resetSessionReporter() { components_->resetSessionReporter(*this); }
void ZIDMeasurement::resetIdentityAfterWipeout() {
  auto identity = identity_ ? identity_ : ZIDIdentity::sharedInstance();
  if (!identity) return;
  identity->updateIdentifiersAndWait();
  identity->resetEphemeralAppInstanceID();
  identity->resetSessionStitchingToken();
}

// ---------------------------------------------------------------- entry points

void ZIDMeasurement::reachabilityDidChange() {
  scheduleOnWorker(1034, [](ZIDMeasurement& engine) {
    engine.updateSchedule();
    engine.components_->maybeFetchSKANCVAfterReachabilityChange(engine);
  });
}

void ZIDMeasurement::reportSessionStart() {
  scheduleOnWorker(
      1138, [](ZIDMeasurement& engine) { engine.reportSessionStartOnWorkerQueue(engine.initTimestamp_, false); });
}

void ZIDMeasurement::setSessionTimeoutInterval(double seconds) {
  scheduleOnWorker(1584, [seconds](ZIDMeasurement& engine) { engine.components_->setSessionTimeoutInterval(seconds); });
}

void ZIDMeasurement::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                        const Value::Dictionary& parameters, double timestamp, bool enabled,
                                        bool ignoreEnabled, bool ignoreInterceptor, ZIDLogEventInterceptor interceptor,
                                        const std::optional<Value::Dictionary>& addedScreenParameters) {
  // The bounded intake: it refuses (and logs) an event when too many wait to be stored.
  pipeline_->logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, enabled, ignoreEnabled,
                                ignoreInterceptor, std::move(interceptor),
                                addedScreenParameters.value_or(Value::Dictionary{}));
}

void ZIDMeasurement::logEvent(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) {
    logLine(4, 23048, "Attempted to log nil event");
    return;
  }
  scheduleOnWorker(2509, [event](ZIDMeasurement& engine) { engine.pipeline_->handleEventOnWorkerQueue(event); });
}

void ZIDMeasurement::setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) {
  scheduleOnWorker(2518, [parameters](ZIDMeasurement& engine) {
    engine.userPropertyIntake_->handleSetDefaultEventParametersOnWorkerQueue(parameters);
  });
}

void ZIDMeasurement::removeUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  scheduleOnWorker(2700, [attribute](ZIDMeasurement& engine) {
    engine.userPropertyIntake_->removeUserAttributeOnWorkerQueue(attribute);
  });
}

void ZIDMeasurement::setUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  scheduleOnWorker(2745, [attribute](ZIDMeasurement& engine) { engine.setUserAttributeOnWorkerQueue(attribute); });
}

void ZIDMeasurement::userAttributeWithName(const std::string& name,
                                           std::function<void(std::shared_ptr<ZIDUserAttribute>)> callback) {
  if (!callback) {
    logLine(0, 23088, "userAttributeWithName callback is nil");
    return;
  }
  scheduleOnWorker(2887, [name, callback](ZIDMeasurement& engine) {
    std::shared_ptr<ZIDUserAttribute> attribute;
    Error error;
    if (engine.database_) attribute = engine.database_->userAttributeWithName(name, &error);
    if (!attribute && !error.domain().empty()) logLine(1, 23089, "Unable to get user attribute by name. Name", {name});
    DispatchQueue::global()->async([callback, attribute] { callback(attribute); });
  });
}

void ZIDMeasurement::userPropertiesIncludingInternal(bool includingInternal,
                                                     std::function<void(const Value::Dictionary&)> callback) {
  if (!callback) {
    logLine(0, 23090, "Unable to retrieve user properties. Callback is nil");
    return;
  }
  scheduleOnWorker(2942, [includingInternal, callback](ZIDMeasurement& engine) {
    Value::Dictionary properties;
    Error error;
    std::optional<std::vector<std::shared_ptr<ZIDUserAttribute>>> attributes;
    if (engine.database_) attributes = engine.database_->userAttributesIncludingInternal(includingInternal, &error);
    if (!attributes && !error.domain().empty()) {
      logLine(1, 23091, "Unable to retrieve user properties. Error", {error.description()});
    }
    for (const auto& attribute : attributes.value_or(std::vector<std::shared_ptr<ZIDUserAttribute>>{})) {
      if (!attribute || attribute->name().empty() || !attribute->value()) {
        logLine(3, 23092, "Cannot add invalid public user property name or value.");
        continue;
      }
      const auto& value = attribute->value();
      if (value->isString()) {
        properties.set(attribute->name(), Value(value->stringValue()));
      } else if (value->isDouble()) {
        properties.set(attribute->name(), Value(value->doubleValue()));
      } else if (value->isInt64()) {
        properties.set(attribute->name(), Value(value->int64Value()));
      }
    }
    DispatchQueue::global()->async([callback, properties = std::move(properties)] { callback(properties); });
  });
}

void ZIDMeasurement::maxUserPropertiesForOrigin(const std::string& origin, std::function<void(int64_t)> callback) {
  if (origin.empty()) {
    logLine(0, 23093, "Origin for querying MaxUserProperties cannot be nil");
    return;
  }
  if (!callback) {
    logLine(0, 23094, "MaxUserProperties callback cannot be nil. Origin", {origin});
    return;
  }
  DispatchQueue::global()->async([callback] { callback(25); });
}

void ZIDMeasurement::sessionIDWithCompletion(
    std::function<void(int64_t sessionID, std::optional<Error> error)> completion) {
  if (!completion) return;
  std::weak_ptr<ZIDMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("ZIDMeasurement:3098", [weak, completion] {
    auto engine = weak.lock();
    if (!engine) return completion(0, zid_errorWithCode(13, "Duduruvuz deallocated"));
    if (!engine->isEnabled()) return completion(0, zid_errorWithCode(13, "Duduruvuz disabled"));
    if (engine->isSessionExpired()) return completion(0, zid_errorWithCode(13, "Session expired"));
    std::shared_ptr<ZIDUserAttribute> sid;
    if (engine->database_) sid = engine->database_->userAttributeWithName("_sid", nullptr);
    if (sid && sid->value()) return completion(sid->value()->int64Value(), std::nullopt);
    completion(0, zid_errorWithCode(13, "Session ID not found"));
  });
}

void ZIDMeasurement::setUserData(const Value::Dictionary& userData) {
  scheduleOnWorker(
      3105, [userData](ZIDMeasurement& engine) { engine.components_->setUserDataOnWorkerQueue(engine, userData); });
}

bool ZIDMeasurement::resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) {
  // Runs on the worker queue and waits there for its answer.
  return dataReset_->resetAnalyticsDataWithAppInstanceID(appInstanceID.value_or(""));
}

void ZIDMeasurement::filterPurchaseTransactions(const ZIDPaymentTransactions& transactions,
                                                std::function<void(const ZIDPaymentTransactions&)> callback) {
  if (!callback) return;
  // The fingerprint is made by the purchase reporter; without one a transaction is kept.
  auto components = components_;
  duplicateFilter_->filterPurchaseTransactions<SKPaymentTransaction>(
      transactions,
      [components](const SKPaymentTransaction& transaction) { return components->purchaseFingerprint(transaction); },
      [callback](std::vector<std::shared_ptr<SKPaymentTransaction>> kept) { callback(kept); });
}

void ZIDMeasurement::handleDeepLink(const std::string& url, int64_t clickTimestampInMs,
                                    double eventTimestampInSeconds) {
  scheduleOnWorker(446, [url, clickTimestampInMs, eventTimestampInSeconds](ZIDMeasurement& engine) {
    engine.components_->handleDeepLinkOnWorkerQueue(engine, url, clickTimestampInMs, eventTimestampInSeconds);
  });
}

void ZIDMeasurement::handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) {
  handleDeepLink(url, 0, eventTimestampInSeconds);
}

Value ZIDMeasurement::shouldDisableAdPersonalization() {
  std::optional<int64_t> npa;
  std::weak_ptr<ZIDMeasurement> weak = weak_from_this();
  scheduler_->dispatchSyncOnWorkerQueueBlockID("ZIDMeasurement:npa", [weak, &npa] {
    if (auto engine = weak.lock()) npa = engine->consentRules_->shouldDisableAdPersonalization();
  });
  return npa ? Value(*npa != 0) : Value();
}

// ---------------------------------------------------------------- network log lines

void ZIDMeasurement::ZUTNetwork_logWithLevelMessageCodeMessageContexts(ZUTNetworkLogLevel level,
                                                                       ZUTNetworkMessageCode code,
                                                                       const std::optional<std::string>& message,
                                                                       const std::vector<Value>& contexts) {
  std::vector<std::string> texts;
  for (const Value& context : contexts)
    texts.push_back(context.isString() ? context.asString() : context.description());
  logLine(monitorLevelForNetworkLevel(static_cast<int>(level)), static_cast<int64_t>(code), message.value_or(""),
          std::move(texts));
}

void ZIDMeasurement::ZUTNetwork_logWithLevelMessageCodeMessageContext(ZUTNetworkLogLevel level,
                                                                      ZUTNetworkMessageCode code,
                                                                      const std::optional<std::string>& message,
                                                                      const Value& context) {
  ZUTNetwork_logWithLevelMessageCodeMessageContexts(
      level, code, message, context.isNull() ? std::vector<Value>{} : std::vector<Value>{context});
}

void ZIDMeasurement::ZUTNetwork_logWithLevelMessageCodeMessage(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                               const std::optional<std::string>& message) {
  ZUTNetwork_logWithLevelMessageCodeMessageContexts(level, code, message, {});
}
