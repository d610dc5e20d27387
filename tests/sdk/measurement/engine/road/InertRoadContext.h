// A stand-in for the engine's side of the event road that answers every hand-over point with the
// quietest value: enabled, no safelist, no session expiry, audiences that evaluate true with no
// results, nothing handed on. Fakes derive from it and override what their test watches; the
// remote configuration, record facts and bundle identity stay for them to give.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"

// Answers the engine's calls with constants and empty bodies, so a test double built on it has to
// supply only the calls its test depends on. It has no data members, and what its setters are
// given is dropped. The exception is the first-open count, which goes to and comes from whatever
// persistedConfig() returns; this class calls that method without defining it. The base is
// inherited virtually, so a fake that also derives from another class with the same virtual base
// shares one ZIDEventRoadContext.
class InertRoadContext : public virtual ZIDEventRoadContext {
 public:
  bool isEnabled() override { return true; }
  const std::vector<std::string>& safelistedEvents() override {
    // The method returns a reference, so the list has to outlive the call; a function-local static
    // does, and every instance shares it.
    static const std::vector<std::string> none;
    return none;
  }
  bool isAppActive() override { return true; }

  bool isSessionExpired() override { return false; }
  void extendSession() override {}
  void reportSessionStartOnWorkerQueue(double, bool) override {}

  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processConditionalUserPropertiesForEvent(const std::shared_ptr<ZIDEvent>&) override {
    // An engaged optional around an empty vector tells the caller that processing succeeded and
    // gave no events; std::nullopt would be a different answer.
    return std::vector<std::shared_ptr<ZIDEvent>>{};
  }

  void updateIdentifiers() override {}
  bool shouldSetLastAdvertisingIDResetUserProperty() override { return false; }
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() override {}
  bool hasUserPropertyUserIDOnWorkerQueue() override { return false; }
  bool updateSessionStitchingToken(bool, bool, std::optional<std::string>& token) override {
    // Takes the token away and returns true only if there was one to take. With "abc" in the
    // variable the first call returns true and leaves it empty; a second call on it returns false.
    // Both flags are ignored.
    return std::exchange(token, std::nullopt).has_value();
  }

  bool updateLifetimeValueWithEvent(const std::shared_ptr<ZIDEvent>&) override { return true; }

  void beginAudienceBundlingPass() override {}
  void clearEvaluationResultsForSessionScopedFilters() override {}
  bool evaluateFiltersForUserProperty(const ZMPBUserAttribute&, bool, double) override { return true; }
  bool evaluateFiltersForEvent(const std::shared_ptr<ZIDEvent>&) override { return true; }
  std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>> audienceResultsForBundling() override {
    // Engaged but empty, as for the conditional properties above: a result without entries, not a
    // missing result.
    return std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>{};
  }
  bool isReceiptValidForDevice() override { return false; }

  void updateSchedule() override {}
  void notifyEventListenersOfEvents(std::shared_ptr<const std::vector<std::shared_ptr<ZIDEvent>>>) override {}
  bool shouldUpdateNPAUserProperty() override { return false; }
  void setShouldUpdateNPAUserProperty(bool) override {}
  void setPersonalizedAdsUserPropertyOnWorkerQueue() override {}
  void tcfClientSetConsentFromData() override {}

  // There is no network by default, so a fake whose test sends or downloads anything has to
  // override this.
  std::shared_ptr<ZUTNetwork> network() override { return nullptr; }
  bool shouldUseBackgroundSession() override { return false; }
  void terminateBackgroundTask() override {}
  void fetchRemoteConfig() override {}
  void retrievePSMResponse() override {}
  void scheduleSKANCVFetchAfterDataUpload() override {}
  void setSKANRetryCount(int32_t) override {}

  void updateConsentSettingsUtilWithRemoteConfig() override {}
  bool updateAudiences(const std::vector<std::shared_ptr<ZMPBAudience>>&) override { return true; }
  bool takeShouldRequestDeferredDeepLinkAfterConfigFetch() override { return false; }
  void requestDeferredDeepLink() override {}
  void uploadDataOrRegisterAlarm() override {}
  void setTCFIsDMARegion(bool) override {}

  // Reads the clock at each call, so two calls can differ and setInitTimestamp() has no effect on
  // it. A test that compares times should override it with a fixed value.
  double initTimestamp() override { return Date::now().timeIntervalSince1970(); }
  // Kept in the persisted state, as installations before the keychain item did.
  std::optional<std::string> previousFirstOpenCount() override {
    auto persisted = persistedConfig();
    if (!persisted) return std::nullopt;
    // The stored value may be a string or an integer, and both come back as text: an integer 4
    // gives "4". A string is returned as it stands, without a check that it is a number, and a
    // value of another type counts as no count.
    Value stored = persisted->previousFirstOpenCount();
    if (stored.isString()) return stored.asString();
    if (stored.isInteger()) return std::to_string(stored.integerValue());
    return std::nullopt;
  }
  void setPreviousFirstOpenCount(const std::optional<std::string>& count) override {
    // Without a persisted configuration the count is dropped silently. A missing count is still
    // written, as a default Value, so that the setter is called in both cases.
    if (auto persisted = persistedConfig()) persisted->setPreviousFirstOpenCount(count ? Value(*count) : Value());
  }
  std::string previousZUDAppID() override { return ""; }
  bool deferredAnalyticsCollection() override { return false; }
  void clearDeferredAnalyticsCollection() override {}
  bool isVersionSameAsOriginalVersion() override { return true; }
  Value::Dictionary screenParameters() override { return {}; }
  void reportStoredCampaignEventOnWorkerQueue(int64_t) override {}
  void registerAppForAdNetworkAttribution() override {}
  void logInternalEventWithOrigin(const std::string&, const std::string&, const Value::Dictionary&) override {}

  void resetSessionStitchingToken() override {}
  void updateAdPersonalizationConsentFromNPAValue(int64_t) override {}

  void resetPSMCounts() override {}
  void setPreviousZUDAppID(const std::string&) override {}
  void resetSessionReporter() override {}
  void resetIdentityAfterWipeout() override {}
  void updatePersistedAppIDFromZUDAndReRer() override {}
  void setDeferredAnalyticsCollectionIfUnset(bool) override {}
  void setInitTimestamp(double) override {}
  // Goes through the virtual initTimestamp(), so a fake that overrides that one moves both times
  // together.
  double facadeLoadTimestamp() override { return initTimestamp(); }
};
