// The engine as the host of its parts: upload scheduling, the app life cycle, the consent rules
// and the event road context.
#include <utility>

#include "platform/foundation/Bundle.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/core/ZIDMeasurementComponents.h"
#include "sdk/measurement/engine/intake/ZIDUserPropertyIntake.h"
#include "sdk/measurement/engine/pipeline/ZIDLifetimeValueRecorder.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/consent/VIDEVAVivare.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/keychain/ZIDKeychainWrapper.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

// ---------------------------------------------------------------- upload scheduling host

ZIDAlarm& ZIDMeasurement::alarm() { return *alarm_; }
bool ZIDMeasurement::hasDataToUpload() { return batchUploader_->hasDataToUpload(); }
// Without a network client the engine counts as offline.
bool ZIDMeasurement::isNetworkConnected() { return network_ && network_->isNetworkConnected(); }
// The client is handed a weak reference, so observing does not keep the engine alive; an empty one
// ends the observation. Without a client the call does nothing.
void ZIDMeasurement::setObservesReachability(bool observes) {
  if (!network_) return;
  if (observes) {
    network_->setReachabilityDelegate(weak_from_this());
  } else {
    network_->setReachabilityDelegate({});
  }
}
void ZIDMeasurement::terminateBackgroundTask() { lifecycle_->terminateBackgroundTask(); }
// The task identifier itself is the state: anything other than UIBackgroundTaskInvalid means a
// task is held.
bool ZIDMeasurement::holdsBackgroundTask() { return lifecycle_->backgroundUpdateTask() != UIBackgroundTaskInvalid; }

// ---------------------------------------------------------------- life-cycle host

bool ZIDMeasurement::isNetworkReadyForRequest() { return batchUploader_->isNetworkReadyForRequest(); }
void ZIDMeasurement::fetchSKANCV() { components_->fetchSKANCV(*this); }

// Start-up calls this inside the launch transaction and again on each successful start. Without a
// database there is nowhere to store the property, and the call does nothing.
void ZIDMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {
  if (database_) consentRules_->setPersonalizedAdsUserPropertyOnWorkerQueue();
}

// The public setUserAttribute() ends here too, so both routes pass the same thread check before
// the intake is touched.
void ZIDMeasurement::setUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("setUserAttributeOnWorkerQueue:");
  userPropertyIntake_->setUserAttributeOnWorkerQueue(attribute);
}

// ---------------------------------------------------------------- consent rules host

std::optional<std::string> ZIDMeasurement::identityAppIDFromZUD() {
  // Only the engine's own identity is asked, with no fallback to the shared instance as in
  // recordFacts(). Until start-up has set identity_ the answer is nullopt.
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
  // Dropped when the engine has no identity yet; the flag lives in the identity object, not here.
  if (identity_) identity_->setShouldSetLastAdvertisingIDResetUserProperty(value);
}
void ZIDMeasurement::tcfClientSetConsentFromData() {
  // The client is created at start-up only if the remote configuration enables the feature, so a
  // null client is a normal state.
  if (tcfClient_) tcfClient_->setConsentFromTCFData();
}

// ---------------------------------------------------------------- event road context

ZIDRecordFacts ZIDMeasurement::recordFacts() {
  ZIDRecordFacts facts;
  facts.appID = appID_;
  // Where the application came from is settled for the process's life (its bundle, its signature,
  // the store's receipt): worked out for the first event, not with file checks for every one.
  int fromStore = installedFromAppStore_.load(std::memory_order_relaxed);
  // A negative value means "not worked out yet"; afterwards it is 0 or 1. Relaxed order is enough
  // because the flag guards no other data: two threads arriving together would at worst both do
  // the check and store their result.
  if (fromStore < 0) {
    fromStore = ZMAEU::isFAS() ? 1 : 0;
    installedFromAppStore_.store(fromStore, std::memory_order_relaxed);
  }
  facts.installedFromAppStore = fromStore == 1;
  // Before start-up has set identity_ the shared instance is used. If there is none either, the
  // facts hold just the app ID and the store flag, and the other fields keep their defaults.
  if (auto identity = identity_ ? identity_ : ZIDIdentity::sharedInstance()) {
    facts.appVersion = identity->appVersion();
    // The three IDs come from a single call into a local object, so moving the strings out of it
    // leaves the identity untouched.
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

// Valid only after the first step of initializeComponentsOnWorkerQueue(), which creates the
// object; there is no null check here.
ZIDBundleIdentity& ZIDMeasurement::bundleIdentity() { return *bundleIdentity_; }
void ZIDMeasurement::updateIdentifiers() {
  if (identity_) identity_->updateIdentifiers();
}
bool ZIDMeasurement::isSessionExpired() { return components_->isSessionExpired(*this); }
void ZIDMeasurement::reportSessionStartOnWorkerQueue(double timestamp, bool appInBackground) {
  components_->reportSessionStartOnWorkerQueue(*this, timestamp, appInBackground);
}
// Without an identity the answer is false, so no reset property is asked for.
bool ZIDMeasurement::shouldSetLastAdvertisingIDResetUserProperty() {
  return identity_ && identity_->shouldSetLastAdvertisingIDResetUserProperty();
}
void ZIDMeasurement::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
  consentRules_->setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
}
bool ZIDMeasurement::hasUserPropertyUserIDOnWorkerQueue() {
  return consentRules_->hasUserPropertyUserIDOnWorkerQueue();
}
// token is both input and output: it holds the current token on entry and may be replaced or
// cleared. The session number is taken from the persisted state, so both that and an identity are
// needed for the update.
bool ZIDMeasurement::updateSessionStitchingToken(bool sessionExpired, bool userIDAvailable,
                                                 std::optional<std::string>& token) {
  // The shared instance is fetched only when the engine has no identity of its own. This local
  // keeps it alive for the call, since the pointer below does not own it.
  auto shared = identity_ ? nullptr : ZIDIdentity::sharedInstance();
  ZIDIdentity* identity = identity_ ? identity_.get() : shared.get();
  // With no identity or persisted state the token is cleared, and the result says whether there
  // was one to clear: a token "abc" gives true the first time, and a second call gives false.
  if (!identity || !persistedConfig_) return std::exchange(token, std::nullopt).has_value();
  return identity->updateSessionStitchingToken(persistedConfig_->sessionNumber(), sessionExpired, userIDAvailable,
                                               token);
}
void ZIDMeasurement::notifyEventListenersOfEvents(
    std::shared_ptr<const std::vector<std::shared_ptr<ZIDEvent>>> events) {
  ZIDAnalytics::notifyEventListenersOfEvents(std::move(events));
}
bool ZIDMeasurement::shouldUpdateNPAUserProperty() { return consentRules_->shouldUpdateNPAUserProperty(); }
void ZIDMeasurement::setShouldUpdateNPAUserProperty(bool value) {
  consentRules_->setShouldUpdateNPAUserProperty(value);
}
// Also called during launch when consent by remote defaults is enabled. The limits are set before
// the consent rules are updated.
void ZIDMeasurement::updateConsentSettingsUtilWithRemoteConfig() {
  // Called after every configuration load: the loaded limits take effect for the next check.
  if (remoteConfig_) ZIDSetRemoteConfigLimits(remoteConfig_);
  consentRules_->updateConsentSettingsUtilWithRemoteConfig();
}
// Reads the wish and clears it in one step, so that one wish leads to one request: a second call
// returns false until the flag is set again.
bool ZIDMeasurement::takeShouldRequestDeferredDeepLinkAfterConfigFetch() {
  bool wanted = shouldRequestDeferredDeepLinkAfterConfigFetch_;
  shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
  return wanted;
}
bool ZIDMeasurement::deferredAnalyticsCollection() {
  // The stored value may be null, meaning nobody has chosen yet; that counts as not deferred.
  Value deferred = ZIDAnalytics::deferredAnalyticsCollection();
  return deferred.isNumber() && deferred.boolValue();
}
// Null, not false, is written, because setDeferredAnalyticsCollectionIfUnset() writes only over
// null.
void ZIDMeasurement::clearDeferredAnalyticsCollection() { ZIDAnalytics::setDeferredAnalyticsCollection(Value()); }
// The first choice stands until it is cleared. setEnabledOnWorkerQueue() passes the opposite of
// its argument: enabling stores 0, and a later disabling, which would store 1, changes nothing
// while the 0 is there. Storing an integer satisfies the isNumber() test of the getter above.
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
  // No event means nothing to record, which counts as success; a missing database below counts as
  // failure.
  if (!event) return true;
  if (!database_) return false;
  return ZIDLifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, *event, remoteSettings());
}
void ZIDMeasurement::updatePersistedAppIDFromZUDAndReRer() { consentRules_->updatePersistedAppIDFromZUDAndReRer(); }

namespace {
// Reading, writing and deleting must all use this identifier together with the bundle identifier.
// Changing either would leave counts already stored out of reach.
constexpr const char* kPreviousFirstOpenCountItem = "_pfo";
std::string mainBundleIdentifier() {
  auto bundle = Bundle::mainBundle();
  // Without a main bundle the name is empty, and the same empty name is then used for reading and
  // writing alike.
  return bundle ? bundle->infoDictionary()["CFBundleIdentifier"].asString() : std::string();
}
}  // namespace

// The keychain item wins over the persisted state. nullopt means that neither place holds a usable
// count.
std::optional<std::string> ZIDMeasurement::previousFirstOpenCount() {
  if (auto stored =
          ZIDKeychainWrapper::keychainValueWithIdentifier(kPreviousFirstOpenCountItem, mainBundleIdentifier())) {
    return stored;
  }
  // Installations from before the keychain item kept the count in the persisted state.
  if (!persistedConfig_) return std::nullopt;
  // The older value may be text or a whole number; the number is turned into decimal text, so 3
  // becomes "3". A value of another type counts as no count.
  Value stored = persistedConfig_->previousFirstOpenCount();
  if (stored.isString()) return stored.asString();
  if (stored.isInteger()) return std::to_string(stored.integerValue());
  return std::nullopt;
}

void ZIDMeasurement::setPreviousFirstOpenCount(const std::optional<std::string>& count) {
  // A missing count and an empty string mean the same here: the keychain item is removed.
  if (count && !count->empty()) {
    ZIDKeychainWrapper::upsertKeychainValue(*count, kPreviousFirstOpenCountItem, mainBundleIdentifier());
  } else {
    ZIDKeychainWrapper::deleteKeychainValueWithIdentifier(kPreviousFirstOpenCountItem, mainBundleIdentifier());
  }
  // The older copy is cleared in both cases. If it stayed after a deletion,
  // previousFirstOpenCount() would fall back to it and bring the deleted count back.
  if (persistedConfig_) persistedConfig_->setPreviousFirstOpenCount(Value());
}

// The facade moves its load time to the reset request just before it asks for the reset.
double ZIDMeasurement::facadeLoadTimestamp() { return ZIDAnalytics::loadTimestamp(); }

// Where a component works on engine state, it is given the engine as an argument of the call.
bool ZIDMeasurement::isInFirstSKANPostbackWindow() { return components_->isInFirstSKANPostbackWindow(*this); }
bool ZIDMeasurement::isAppActive() { return components_->isAppActive(); }
void ZIDMeasurement::extendSession() { components_->extendSession(*this); }
std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
ZIDMeasurement::processConditionalUserPropertiesForEvent(const std::shared_ptr<ZIDEvent>& event) {
  // The optional is passed back as it came, so callers must handle nullopt as well as an empty
  // list.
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
  // Without a client the region is not kept here; start-up gives a newly created client its region
  // from the remote configuration.
  if (tcfClient_) tcfClient_->setIsDMARegion(isDMARegion);
}
bool ZIDMeasurement::isVersionSameAsOriginalVersion() { return components_->isVersionSameAsOriginalVersion(); }
Value::Dictionary ZIDMeasurement::screenParameters() { return components_->screenParameters(); }
void ZIDMeasurement::reportStoredCampaignEventOnWorkerQueue(int64_t clickTimestampMillis) {
  // The click time is in milliseconds, unlike the double timestamps elsewhere in this class, which
  // are in seconds.
  components_->reportStoredCampaignEventOnWorkerQueue(*this, clickTimestampMillis);
}
void ZIDMeasurement::registerAppForAdNetworkAttribution() { components_->registerAppForAdNetworkAttribution(); }
void ZIDMeasurement::resetSessionStitchingToken() {
  if (identity_) identity_->resetSessionStitchingToken();
}
void ZIDMeasurement::resetPSMCounts() { components_->resetPSMCounts(*this); }
void ZIDMeasurement::resetSessionReporter() { components_->resetSessionReporter(*this); }
void ZIDMeasurement::resetIdentityAfterWipeout() {
  // Unlike resetSessionStitchingToken(), this falls back to the shared identity, so the IDs are
  // also reset when the engine has not set its own yet.
  auto identity = identity_ ? identity_ : ZIDIdentity::sharedInstance();
  if (!identity) return;
  // The waiting form is used so that the identifiers are up to date before the app instance ID and
  // the stitching token are reset.
  identity->updateIdentifiersAndWait();
  identity->resetEphemeralAppInstanceID();
  identity->resetSessionStitchingToken();
}
