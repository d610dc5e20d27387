// What the event road (write pipeline, bundling and batch upload) needs of the engine beyond its
// shared context: the remote configuration, enablement and safelist, the session, conditional user
// property, identity, lifetime value and audience components, and the engine operations the road
// hands work on to. The engine object implements it; tests implement it with fakes. Every member
// is a hand-over point the engine must fill, and is called on the worker queue.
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
  std::optional<int64_t> appVersionMajor, appVersionMinor, appVersionRelease;
  bool operator==(const ZIDRecordFacts&) const = default;
};

class ZIDEventRoadContext : public virtual ZIDMeasurementContext {
 public:
  // Never null: the defaults-only configuration before one was loaded.
  virtual std::shared_ptr<ZIDRemoteConfig> remoteConfig() = 0;
  virtual bool isEnabled() = 0;
  // Empty: no safelist. Fixed for the engine's life, so read in place for each event.
  virtual const std::vector<std::string>& safelistedEvents() = 0;
  virtual bool isAppActive() = 0;

  // ---- Session reporter ----
  virtual bool isSessionExpired() = 0;
  virtual void extendSession() = 0;
  virtual void reportSessionStartOnWorkerQueue(double timestamp, bool appInBackground) = 0;

  // ---- Conditional user properties: the further events to log, nullopt on failure ----
  virtual std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processConditionalUserPropertiesForEvent(const std::shared_ptr<ZIDEvent>& event) = 0;

  // ---- Identity ----
  virtual ZIDRecordFacts recordFacts() = 0;
  virtual ZIDBundleIdentity& bundleIdentity() = 0;
  virtual void updateIdentifiers() = 0;
  virtual bool shouldSetLastAdvertisingIDResetUserProperty() = 0;
  virtual void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() = 0;
  virtual bool hasUserPropertyUserIDOnWorkerQueue() = 0;
  // The identity's session-stitching token for the persisted session number, the session's expiry
  // and whether a user ID is set, both of which the caller tells (it has the stored user properties
  // and the session's answer for its event at hand); nullopt while analytics storage is denied.
  // It is written into `token`, which the caller keeps from one ask to the next: false, and nothing
  // copied, when `token` held it already.
  virtual bool updateSessionStitchingToken(bool sessionExpired, bool userIDAvailable,
                                           std::optional<std::string>& token) = 0;

  // ---- Lifetime value: false when the value of a purchase event could not be recorded ----
  virtual bool updateLifetimeValueWithEvent(const std::shared_ptr<ZIDEvent>& event) = 0;

  // ---- Audiences (false: the evaluation failed) ----
  // A bundle's evaluation begins: one fresh timestamps cache serves the event and user-property
  // evaluations that follow, until the bundle's results are taken.
  virtual void beginAudienceBundlingPass() = 0;
  virtual void clearEvaluationResultsForSessionScopedFilters() = 0;
  virtual bool evaluateFiltersForUserProperty(const ZMPBUserAttribute& property, bool withEvaluationTime,
                                              double evaluationTime) = 0;
  virtual bool evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>& event) = 0;
  // nullopt when the results cannot be read.
  virtual std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> audienceResultsForBundling() = 0;
  // Whether an "_iap" event's receipt is valid for this device.
  virtual bool isReceiptValidForDevice() = 0;

  // ---- Engine operations the road hands on to ----
  virtual void updateSchedule() = 0;
  // The log event listeners hear of stored events, in their order, in one hand-over: a lone event's,
  // or those of a group of the intake. The events are shared with the caller, which changes none of
  // them any more.
  virtual void notifyEventListenersOfEvents(std::shared_ptr<const std::vector<std::shared_ptr<ZIDEvent>>> events) = 0;
  // The "_npa" user property after a DMA consent change.
  virtual bool shouldUpdateNPAUserProperty() = 0;
  virtual void setShouldUpdateNPAUserProperty(bool value) = 0;
  virtual void setPersonalizedAdsUserPropertyOnWorkerQueue() = 0;
  virtual void tcfClientSetConsentFromData() = 0;

  // ---- Upload ----
  virtual std::shared_ptr<ZUTNetwork> network() = 0;
  virtual bool shouldUseBackgroundSession() = 0;
  virtual void terminateBackgroundTask() = 0;
  // The engine's entry for a configuration download (the batch uploader runs the download itself).
  virtual void fetchRemoteConfig() = 0;
  virtual void retrievePSMResponse() = 0;
  virtual void scheduleSKANCVFetchAfterDataUpload() = 0;
  virtual void setSKANRetryCount(int32_t count) = 0;

  // ---- Configuration fetch ----
  virtual void updateConsentSettingsUtilWithRemoteConfig() = 0;
  // The audiences of a downloaded configuration; false when they cannot be stored.
  virtual bool updateAudiences(const std::vector<std::shared_ptr<ZMPBAudience>>& audiences) = 0;
  // Takes (and clears) the wish to request the deferred deep link after the fetch.
  virtual bool takeShouldRequestDeferredDeepLinkAfterConfigFetch() = 0;
  virtual void requestDeferredDeepLink() = 0;
  virtual void uploadDataOrRegisterAlarm() = 0;
  virtual void setTCFIsDMARegion(bool isDMARegion) = 0;

  // ---- First open, session start and updates ----
  // The load time of this launch (or of the reset request), seconds since 1970.
  virtual double initTimestamp() = 0;
  // The previous first-open count that outlives a reinstall.
  virtual std::optional<std::string> previousFirstOpenCount() = 0;
  virtual void setPreviousFirstOpenCount(const std::optional<std::string>& count) = 0;
  // The app ID the data belonged to before the last wipe-out; empty when none.
  virtual std::string previousZUDAppID() = 0;
  virtual bool deferredAnalyticsCollection() = 0;
  virtual void clearDeferredAnalyticsCollection() = 0;
  virtual bool isVersionSameAsOriginalVersion() = 0;
  // The current screen's parameters of the screen-view reporter.
  virtual Value::Dictionary screenParameters() = 0;
  virtual void reportStoredCampaignEventOnWorkerQueue(int64_t clickTimestampMillis) = 0;
  virtual void registerAppForAdNetworkAttribution() = 0;
  // The facade's internal-event entry.
  virtual void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                          const Value::Dictionary& parameters) = 0;

  // ---- User properties ----
  virtual void resetSessionStitchingToken() = 0;
  virtual void updateAdPersonalizationConsentFromNPAValue(int64_t value) = 0;

  // ---- Reset and wipe-out ----
  virtual void resetPSMCounts() = 0;
  virtual void setPreviousZUDAppID(const std::string& appID) = 0;
  // A fresh session reporter with the engine's enablement.
  virtual void resetSessionReporter() = 0;
  // Identifiers refreshed, a new ephemeral app instance ID and session-stitching token.
  virtual void resetIdentityAfterWipeout() = 0;
  virtual void updatePersistedAppIDFromZUDAndReRer() = 0;
  // Sets the facade's deferred collection flag when collection is not deactivated and it is unset.
  virtual void setDeferredAnalyticsCollectionIfUnset(bool value) = 0;
  virtual void setInitTimestamp(double timestamp) = 0;
  // The facade's load time, set to the time of a reset request just before it asks.
  virtual double facadeLoadTimestamp() = 0;
};
