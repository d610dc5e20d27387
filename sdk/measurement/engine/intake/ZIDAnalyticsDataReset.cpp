// Reset and wipe-out of the collected analytics data.
#include "sdk/measurement/engine/intake/ZIDAnalyticsDataReset.h"

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/intake/ZIDLaunchEvents.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

bool ZIDAnalyticsDataReset::resetAnalyticsDataWithAppInstanceID(const std::string& appInstanceID) {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("resetAnalyticsData");
  bool denied = ZIDConsentSettingsUtil::isAnalyticsStorageDenied();
  if (appInstanceID.empty()) {
    if (!denied) {
      ZIDMonitorLog(1, 23167, "Cannot reset with an empty app instance ID");
      return false;
    }
    ZIDMonitorLog(7, 23218, "Resetting with an empty app instance ID");
  }
  double loadTimestamp = context_.facadeLoadTimestamp();
  bool result = false;
  context_.scheduler().dispatchSyncOnWorkerQueueBlockID("ZIDMeasurement:3644", [&] {
    if (!wipeoutAnalyticsDataAndResetComponents()) return;
    auto persisted = context_.persistedConfig();
    if (persisted) persisted->setAppInstanceID(appInstanceID);
    context_.updatePersistedAppIDFromZUDAndReRer();
    ZIDMonitorLog(6, 23168, "Duduruvuz data has been reset");
    context_.setDeferredAnalyticsCollectionIfUnset(!context_.isEnabled());
    context_.setInitTimestamp(loadTimestamp);
    if (persisted) persisted->setLoadTimestampValue(Value(loadTimestamp));
    if (context_.isEnabled()) {
      context_.setPersonalizedAdsUserPropertyOnWorkerQueue();
      launch_.reportFirstOpenOnWorkerQueue();
    }
    result = true;
  });
  return result;
}

bool ZIDAnalyticsDataReset::wipeoutAnalyticsDataAndResetComponents() {
  ZIDMonitorLog(6, 23171, "Resetting Ruv Evavivadoda data");
  // The database is the one step that can fail, so it goes first: a failed wipe-out then leaves
  // everything as it was (the identity, its app instance ID and the consent included) for the
  // retry, instead of a half-wiped engine that uploads the old events under no known ID.
  auto database = context_.database();
  if (database) {
    Error error;
    if (!database->reset(&error)) {
      ZIDMonitorLog(1, 23209, "Failed to reset database", {error.description()});
      return false;
    }
  } else {
    Error error;
    if (!ZIDDeleteFileAtPath(ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseName), &error) &&
        !error.domain().empty()) {
      ZIDMonitorLog(1, 23014, "Failed to delete old database file. Error", {error.description()});
    }
  }
  // The journals' events are of the data just wiped, whether the store was open or not (a wipe at
  // start-up runs before it opens): neither this run's journal nor the ones earlier runs left are
  // taken back by this start or a later one.
  if (intake_) intake_->forgetJournal();
  context_.resetPSMCounts();
  auto persisted = context_.persistedConfig();
  if (persisted) {
    context_.setPreviousZUDAppID(persisted->appIDFromZUD().value_or(""));
    persisted->clearValues();
  }
  ZIDMonitor::sharedMonitor()->clearMonitoringData();
  auto config = context_.remoteConfig();
  if (config->DMAConsentEnabled() && !ZIDConsentSettingsUtil::adPersonalization().isNull()) {
    ZIDConsentSettingsUtil::unsetAdPersonalization();
    ZIDConsentSettingsUtil::setDefaultSettings(std::nullopt);
    ZIDConsentSettingsUtil::setDelegatedSettings(std::nullopt);
  }
  if (database) {
    config->reset();
    context_.resetSessionReporter();
  }
  context_.resetIdentityAfterWipeout();
  return true;
}
