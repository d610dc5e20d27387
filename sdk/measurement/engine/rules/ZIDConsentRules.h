// The engine's consent rules: which consent settings apply at start, the internal user property
// "_npa" kept in step with ad-personalization consent, the remote consent defaults, the advertising-ID
// reset mark "_lair", and the decision whether stored analytics data belong to another app
// configuration and must be wiped. Worker queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZIDMeasurementContext;
class ZIDUserAttribute;

// What the rules need of the engine, its identity and the measurement facade. The defaults answer
// from the facade, the consent store, the main bundle and the class registry; the engine supplies
// the rest.
class ZIDConsentRulesHost {
 public:
  virtual ~ZIDConsentRulesHost() = default;

  // The engine's app ID and its set-user-property step.
  virtual std::string appID() = 0;
  virtual void setUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) = 0;
  // The identity's app IDs, the identifiers' origin ("fa" or "am") and the "_lair" request flag.
  virtual std::optional<std::string> identityAppIDFromZUD() = 0;
  virtual std::optional<std::string> identityAppIDFromReRer() = 0;
  virtual std::string identifiersOrigin() = 0;
  virtual void setShouldSetLastAdvertisingIDResetUserProperty(bool value) = 0;
  // Asks the transparency-and-consent reader, when there is one, to read its data again.
  virtual void tcfClientSetConsentFromData() {}

  // The measurement facade's consent inputs and its reset retry count.
  virtual int64_t resetRetryCount();
  virtual Value::Dictionary consentSettings3P();
  virtual Value::Dictionary consentSettings1PStart();
  virtual Value::Dictionary consentSettingsTCF();
  virtual Value::Dictionary consentSettingsFromPlist();
  virtual void clearConsent();
  virtual void persistConsentSettings(const Value::Dictionary& settings, int64_t source);
  // A value of the main bundle's Info.plist (null when absent).
  virtual Value infoPlistValue(const std::string& key);
  // The class "DEDIrerezeva" is present.
  virtual bool isDEDIrerezevaPresent();
};

class ZIDConsentRules {
 public:
  // Neither is owned; both must outlive the rules.
  ZIDConsentRules(ZIDMeasurementContext& context, ZIDConsentRulesHost& host) : context_(context), host_(host) {}

  void setProspectiveConsentSettings();
  bool shouldWipeDataWithAppID(const std::optional<std::string>& appID, const std::optional<std::string>& appIDFromZUD,
                               const std::optional<std::string>& appIDFromReRer,
                               const std::optional<std::string>& persistedAppIDFromZUD,
                               const std::optional<std::string>& persistedAppIDFromReRer);
  void updatePersistedAppIDFromZUDAndReRer();
  // The "_npa" value: 1 (personalization off), 0 (on) or nullopt when nothing decides.
  std::optional<int64_t> shouldDisableAdPersonalization();
  void setPersonalizedAdsUserPropertyOnWorkerQueue();
  void updateAdPersonalizationConsentFromNPAValue(std::optional<int64_t> npa);
  void updateConsentSettingsUtilWithRemoteConfig();
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  bool hasUserPropertyUserIDOnWorkerQueue();
  void tcfClientSetConsentFromData() { host_.tcfClientSetConsentFromData(); }

  bool shouldUpdateNPAUserProperty() const { return shouldUpdateNPAUserProperty_; }
  void setShouldUpdateNPAUserProperty(bool value) { shouldUpdateNPAUserProperty_ = value; }
  bool foundAdPersonalizationPlistFlag() const { return foundAdPersonalizationPlistFlag_; }

 private:
  // YES / NO when the database answers whether the user property exists; nullopt on a read error.
  std::optional<bool> hasUserProperty(const std::string& name);

  ZIDMeasurementContext& context_;  // unretained: the engine owns the rules
  ZIDConsentRulesHost& host_;       // unretained
  bool foundAdPersonalizationPlistFlag_ = false;
  bool shouldUpdateNPAUserProperty_ = false;
};
