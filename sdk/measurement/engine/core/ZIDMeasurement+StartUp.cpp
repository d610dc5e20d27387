// The engine's enablement and the ordered start-up of its components on the worker queue.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/core/ZIDMeasurementComponents.h"
#include "sdk/measurement/engine/core/ZIDMeasurementSupport.h"
#include "sdk/measurement/engine/intake/ZIDAnalyticsDataReset.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDLaunchEvents.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/consent/VIDEVAVivare.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

namespace {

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

void ZIDMeasurement::setEnabled(bool enabled) {
  scheduleOnWorker(611, [enabled](ZIDMeasurement& engine) { engine.setEnabledOnWorkerQueue(enabled); });
}

void ZIDMeasurement::setEnabledOnWorkerQueue(bool enabled) {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("setIsEnabledOnWorkerQueue");
  // A start sets the deferred-collection flag and clears it again once the first open is reported:
  // the preference files are written once, at the end, and only where they changed.
  UserDefaults::WriteBatch preferenceWrites;
  // Starting reads the same preference files many times over: it looks at each file once.
  UserDefaults::ReadScope preferenceReads;
  if (isAnalyticsCollectionDeactivated_ && enabled) {
    ZIDMonitorLog(6, 23206, "Duduruvuz collection deactivated");
    return;
  }
  setDeferredAnalyticsCollectionIfUnset(!enabled);
  enabled_ = enabled;
  if (enabled) {
    if (!startMeasurementOnWorkerQueue()) {
      ZIDMonitorLog(0, 23011, "Failed to start Duduruvuz. Duduruvuz is disabled");
      setEnabled(false);
      return;
    }
    components_->setSessionReportingEnabled(true);
    components_->setSearchAdReporterEnabled(true);
    ZIDMonitorLog(6, 23012, "Duduruvuz collection enabled");
    if (isAutomaticScreenReportingEnabled() && ZIDMeasurementSupport::dedirerezevaLinked()) {
      ZIDMonitorLog(
          6, 23220,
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
  ZIDMonitorLog(6, 23013, "Duduruvuz collection disabled");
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
  if (ZIDBackwardCompatibilityUtil::disableVAZMeasurement())
    ZIDMonitorLog(1, 23210, "VAZMeasurement has been disabled");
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
      ZIDMonitorLog(4, 23208, "Failed to wipe out Duduruvuz data");
    }
  }

  // This run's journal opens before the rest of the start-up, which may take long on a busy
  // machine or behind another process's hold of the store: what the application logs meanwhile
  // waits journaled instead of being refused for the time it waited.
  pipeline_->openJournal(PathUtil::deletingLastPathComponent(ZIDApplicationSupportFilePath(databaseName_)));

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
    ZIDMonitorLog(5, 23015, "Failed to exclude directory from backup. Error", {backupError.description()});
  }

  // 11.
  ZIDMonitorLog(7, 23016, "Duduruvuz is ready to receive events");
  if (auto monitor = ZIDMeasurement::monitor()) monitor->setEncodeContexts(ZMAEU::isFAS());

  // 12. The stale data's removal is made durable on its own, before the time of it is kept.
  Error staleError;
  if (!database_->maybeDeleteStaleData(&staleError) && !staleError.domain().empty()) {
    ZIDMonitorLog(5, 23018, "Unable to delete stale data. Error", {staleError.description()});
  }

  // 13.-19. The consent defaults, the on-device conversion's checks and the launch's writes (the
  // first open, the session start and their properties, a stored campaign, the update events) go to
  // the database in one transaction: their reads take the file's lock once, there is one commit
  // instead of one per property and event, and a kill leaves all of the writes or none, so that the
  // next start reports the first open again rather than a half of it.
  bool began = false;
  database_->performGroupTransaction([&] {
    began = true;
    prepareAndReportLaunchOnWorkerQueue();
  });
  // The file could not be locked: each write goes on in a transaction of its own.
  if (!began) prepareAndReportLaunchOnWorkerQueue();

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

  // The events a killed run accepted and never stored come back from its journal, and this run's
  // journal begins beside the store.
  pipeline_->startJournal(PathUtil::deletingLastPathComponent(database_->databasePath()));
  return true;
}

void ZIDMeasurement::prepareAndReportLaunchOnWorkerQueue() {
  // 13. Remote consent defaults.
  if (remoteConfig_->DMAConsentEnabled()) consentRules_->updateConsentSettingsUtilWithRemoteConfig();

  // 14. On-device conversion.
  components_->checkPSMDependencyOnWorkerQueue(*this);
  components_->maybeDeleteExpiredPSMValueOnWorkerQueue(*this);

  reportLaunchOnWorkerQueue();
}

void ZIDMeasurement::reportLaunchOnWorkerQueue() {
  // 15.-17.
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  launchEvents_->backfillSessionNumber();
  launchEvents_->reportFirstOpenOnWorkerQueue();

  // 18. Stored campaign or deferred deep link.
  components_->startCampaignAttributionOnWorkerQueue(*this);

  // 19.
  launchEvents_->reportAppUpdateOnWorkerQueue();
  launchEvents_->reportOSUpdateOnWorkerQueue();
}

void ZIDMeasurement::updateSchedule() { uploadScheduler_->updateSchedule(); }
void ZIDMeasurement::uploadData() { batchUploader_->uploadData(); }
void ZIDMeasurement::uploadDataOrRegisterAlarm() { uploadScheduler_->uploadDataOrRegisterAlarm(); }
void ZIDMeasurement::fetchRemoteConfig() { batchUploader_->fetchRemoteConfig(); }
bool ZIDMeasurement::shouldUseBackgroundSession() { return uploadScheduler_->shouldUseBackgroundSession(); }
