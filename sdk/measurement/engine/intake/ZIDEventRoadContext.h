// What the event road (write pipeline, bundling and batch upload) needs of the engine beyond its
// shared context: the remote configuration, enablement and safelist, the session, conditional user
// property, identity, lifetime value and audience components, and the engine operations the road
// hands work on to. The engine object implements it; tests implement it with fakes. Every member
// is called on the worker queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"

class ZIDBundleIdentity;
class ZIDEvent;
class ZIDRemoteConfig;
class ZMPBAudience;
class ZMPBAudienceLeafFilterResult;
class ZMPBUserAttribute;
class ZUTNetwork;

// The app and identity facts the metadata record of a written event carries.
struct ZIDRecordFacts {
  std::string appID;
  bool installedFromAppStore = true;
  std::string appVersion;
  std::optional<std::string> appIDFromZUD;
  std::optional<std::string> appIDFromReRer;
  std::optional<std::string> installationID;
  std::optional<std::string> sessionStitchingToken;
  std::optional<int64_t> appVersionMajor, appVersionMinor, appVersionRelease;
};

class ZIDEventRoadContext : public virtual ZIDMeasurementContext {
 public:
  // Never null: the defaults-only configuration before one was loaded.
  virtual std::shared_ptr<ZIDRemoteConfig> remoteConfig() = 0;
  virtual bool isEnabled() { return true; }
  // Empty: no safelist.
  virtual std::vector<std::string> safelistedEvents() { return {}; }
  virtual bool isAppActive() { return true; }

  // ---- Session reporter ----
  virtual bool isSessionExpired() { return false; }
  virtual void extendSession() {}
  virtual void reportSessionStartOnWorkerQueue(double /*timestamp*/, bool /*appInBackground*/) {}

  // ---- Conditional user properties: the further events to log, nullopt on failure ----
  virtual std::optional<std::vector<std::shared_ptr<ZIDEvent>>> processConditionalUserPropertiesForEvent(
      const std::shared_ptr<ZIDEvent>& /*event*/) {
    return std::vector<std::shared_ptr<ZIDEvent>>{};
  }

  // ---- Identity ----
  virtual ZIDRecordFacts recordFacts() = 0;
  virtual ZIDBundleIdentity& bundleIdentity() = 0;
  virtual void updateIdentifiers() {}
  virtual bool shouldSetLastAdvertisingIDResetUserProperty() { return false; }
  virtual void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {}
  virtual bool hasUserPropertyUserIDOnWorkerQueue() { return false; }

  // ---- Lifetime value: false when the value of a purchase event could not be recorded ----
  virtual bool updateLifetimeValueWithEvent(const std::shared_ptr<ZIDEvent>& /*event*/) { return true; }

  // ---- Audiences (false: the evaluation failed) ----
  virtual void clearEvaluationResultsForSessionScopedFilters() {}
  virtual bool evaluateFiltersForUserProperty(const ZMPBUserAttribute& /*property*/, bool /*withEvaluationTime*/,
                                              double /*evaluationTime*/) {
    return true;
  }
  virtual bool evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>& /*event*/) { return true; }
  // nullopt when the results cannot be read.
  virtual std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> audienceResultsForBundling() {
    return std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>{};
  }
  // Whether an "_iap" event's receipt is valid for this device.
  virtual bool isReceiptValidForDevice() { return false; }

  // ---- Engine operations the road hands on to ----
  virtual void updateSchedule() {}
  virtual void notifyEventListeners(const std::shared_ptr<ZIDEvent>& /*event*/) {}
  // The "_npa" user property after a DMA consent change.
  virtual bool shouldUpdateNPAUserProperty() { return false; }
  virtual void setShouldUpdateNPAUserProperty(bool /*value*/) {}
  virtual void setPersonalizedAdsUserPropertyOnWorkerQueue() {}
  virtual void tcfClientSetConsentFromData() {}

  // ---- Upload ----
  virtual std::shared_ptr<ZUTNetwork> network() { return nullptr; }
  virtual bool shouldUseBackgroundSession() { return false; }
  virtual void terminateBackgroundTask() {}
  // The engine's entry for a configuration download (the batch uploader runs the download itself).
  virtual void fetchRemoteConfig() {}
  virtual void retrievePSMResponse() {}
  virtual void scheduleSKANCVFetchAfterDataUpload() {}
  virtual void setSKANRetryCount(int32_t /*count*/) {}

  // ---- Configuration fetch ----
  virtual void updateConsentSettingsUtilWithRemoteConfig() {}
  // The audiences of a downloaded configuration; false when they cannot be stored.
  virtual bool updateAudiences(const std::vector<std::shared_ptr<ZMPBAudience>>& /*audiences*/) { return true; }
  // Takes (and clears) the wish to request the deferred deep link after the fetch.
  virtual bool takeShouldRequestDeferredDeepLinkAfterConfigFetch() { return false; }
  virtual void requestDeferredDeepLink() {}
  virtual void uploadDataOrRegisterAlarm() {}
  virtual void setTCFIsDMARegion(bool /*isDMARegion*/) {}

  // ---- First open, session start and updates ----
  // The load time of this launch (or of the reset request), seconds since 1970.
  virtual double initTimestamp();
  // The previous first-open count that outlives a reinstall; the default keeps it in the persisted state.
  virtual std::optional<std::string> previousFirstOpenCount();
  virtual void setPreviousFirstOpenCount(const std::optional<std::string>& count);
  // The app ID the data belonged to before the last wipe-out; empty when none.
  virtual std::string previousZUDAppID() { return ""; }
  virtual bool deferredAnalyticsCollection() { return false; }
  virtual void clearDeferredAnalyticsCollection() {}
  virtual bool isVersionSameAsOriginalVersion() { return true; }
  // The current screen's parameters of the screen-view reporter.
  virtual Value::Dictionary screenParameters() { return {}; }
  virtual void reportStoredCampaignEventOnWorkerQueue(int64_t /*clickTimestampMillis*/) {}
  virtual void registerAppForAdNetworkAttribution() {}
  // The facade's internal-event entry.
  virtual void logInternalEventWithOrigin(const std::string& /*origin*/, const std::string& /*name*/,
                                          const Value::Dictionary& /*parameters*/) {}

  // ---- User properties ----
  virtual void resetSessionStitchingToken() {}
  virtual void updateAdPersonalizationConsentFromNPAValue(int64_t /*value*/) {}

  // ---- Reset and wipe-out ----
  virtual void resetPSMCounts() {}
  virtual void setPreviousZUDAppID(const std::string& /*appID*/) {}
  // A fresh session reporter with the engine's enablement.
  virtual void resetSessionReporter() {}
  // Identifiers refreshed, a new ephemeral app instance ID and session-stitching token.
  virtual void resetIdentityAfterWipeout() {}
  virtual void updatePersistedAppIDFromZUDAndReRer() {}
  // Sets the facade's deferred collection flag when collection is not deactivated and it is unset.
  virtual void setDeferredAnalyticsCollectionIfUnset(bool /*value*/) {}
  virtual void setInitTimestamp(double /*timestamp*/) {}
  // The facade's load time, set to the time of a reset request just before it asks.
  virtual double facadeLoadTimestamp() { return initTimestamp(); }
};
