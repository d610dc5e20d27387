// Consent, ad personalization and app-ID wipe rules of the engine.
#include "sdk/measurement/engine/rules/ZIDConsentRules.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/util/ZIDErrorGuards.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

constexpr const char* kAdPersonalization = "ad_personalization";
constexpr const char* kNPAName = "_npa";
constexpr const char* kPlistAdPersonalizationKey = "ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS";

// An empty string counts as absent, so the wipe rules treat an app ID of "" like one that was not
// given.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }
// A bool counts as itself and another value by its whole number, so 0 is false while 1 and 2 are
// true.
bool isTrue(const Value& value) { return value.isBool() ? value.boolValue() : value.integerValue() != 0; }

// The attribute carries the origin "auto" and the current time in seconds since 1970. Both callers
// test the result for null before they hand it on.
std::shared_ptr<ZIDUserAttribute> autoAttribute(const std::string& name, int64_t value) {
  return ZIDUserAttribute::initWithOrigin("auto", name, ZIDValue::initWithInt64(value),
                                          Date::now().timeIntervalSince1970());
}

}  // namespace

int64_t ZIDConsentRulesHost::resetRetryCount() { return ZIDAnalytics::resetRetryCount(); }
Value::Dictionary ZIDConsentRulesHost::consentSettings3P() {
  // Missing settings become an empty dictionary here and in the two methods below, so the rules
  // need only one test, empty().
  return ZIDAnalytics::consentSettings3P().value_or(Value::Dictionary{});
}
Value::Dictionary ZIDConsentRulesHost::consentSettings1PStart() {
  return ZIDAnalytics::consentSettings1PStart().value_or(Value::Dictionary{});
}
Value::Dictionary ZIDConsentRulesHost::consentSettingsTCF() {
  return ZIDAnalytics::consentSettingsTCF().value_or(Value::Dictionary{});
}
Value::Dictionary ZIDConsentRulesHost::consentSettingsFromPlist() {
  return ZIDConsentSettingsUtil::consentSettingsFromPlist();
}
void ZIDConsentRulesHost::clearConsent() { ZIDAnalytics::clearConsent(); }
void ZIDConsentRulesHost::persistConsentSettings(const Value::Dictionary& settings, int64_t source) {
  ZIDAnalytics::persistConsentSettings(settings, source);
}
Value ZIDConsentRulesHost::infoPlistValue(const std::string& key) {
  const Value* value = Bundle::mainBundle()->infoDictionary().find(key);
  // A missing key gives a null Value, which lets shouldDisableAdPersonalization tell "not in the
  // plist" from an explicit false.
  return value ? *value : Value();
}
bool ZIDConsentRulesHost::isDEDIrerezevaPresent() {
  return ClassRegistry::shared().classNamed("DEDIrerezeva") != nullptr;
}

// Picks at most one set of consent settings and stores it with the number of its source. The
// branches are tried in order: TCF, plist, clearing, first party, third party. A source that has
// settings but fails its priority check falls through to the next one.
void ZIDConsentRules::setProspectiveConsentSettings() {
  int64_t source = ZIDConsentSettingsUtil::consentSource();
  Value::Dictionary thirdParty = host_.consentSettings3P();
  Value::Dictionary tcf = host_.consentSettingsTCF();
  Value::Dictionary plist = host_.consentSettingsFromPlist();
  Value::Dictionary chosen;
  // 10 is the source number of the third-party settings. It holds for the last branch, as the
  // other branches that choose settings replace it.
  int64_t chosenSource = 10;
  // TCF settings give way to third-party ones unless the source in force is already 5. With both
  // present and source 10, for example, this branch is skipped.
  if (!tcf.empty() && ZIDConsentSettingsUtil::isConsentSourceHigherPriority(5) && (thirdParty.empty() || source == 5)) {
    chosen = tcf;
    chosenSource = 5;
  } else if (!plist.empty() && ZIDConsentSettingsUtil::isConsentSourceHigherPriority(20)) {
    chosen = plist;
    chosenSource = 20;
  } else if (host_.isDEDIrerezevaPresent() && (source == 40 || source == 30)) {
    // Nothing is chosen on this path, so the method returns at the empty check below and stores no
    // new settings.
    host_.clearConsent();
  } else if (Value::Dictionary firstParty = host_.consentSettings1PStart();
             !firstParty.empty() && ZIDConsentSettingsUtil::isConsentSourceHigherPriority(40)) {
    chosen = firstParty;
    chosenSource = 40;
  } else {
    chosen = thirdParty;
  }
  // The third-party branch has made no priority check of its own, so this test is the one that
  // holds it back. It also ends the method when no source had settings.
  if (chosen.empty() || !ZIDConsentSettingsUtil::isConsentSourceHigherPriority(chosenSource)) return;
  // Settings and source change together, first in the consent store and then through the host, so
  // that the persisted pair matches the one in use.
  ZIDConsentSettingsUtil::setConsentSettings(chosen);
  ZIDConsentSettingsUtil::setConsentSource(chosenSource);
  host_.persistConsentSettings(chosen, chosenSource);
}

bool ZIDConsentRules::shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                              const std::optional<std::string>& appIDFromZUD,
                                              const std::optional<std::string>& appIDFromReRer,
                                              const std::optional<std::string>& persistedAppIDFromZUD,
                                              const std::optional<std::string>& persistedAppIDFromReRer) {
  // A retry count from 1 to 9 forces a wipe whatever the IDs say. With 0, or with 10 and more, the
  // ID comparison below decides.
  int64_t retryCount = host_.resetRetryCount();
  if (retryCount >= 1 && retryCount <= 9) return true;
  // In the short names, g and a are the current ZUD and ReRer IDs, and pg and pa are the persisted
  // ones.
  const auto &g = appIDFromZUD, &a = appIDFromReRer, &pg = persistedAppIDFromZUD, &pa = persistedAppIDFromReRer;
  // When the ZUD ID is known on both sides, it decides alone: "A" persisted and "B" now means a
  // wipe, while equal IDs mean none, even if the ReRer IDs differ.
  if (present(pg) && present(g)) return *pg != *g;
  // The stored data were tied to a ReRer ID only and the app now has a ZUD ID only, so nothing
  // links the two.
  if (!present(pg) && present(pa) && !present(a) && present(g)) return true;
  // The ZUD ID is new, but a ReRer ID exists on both sides and can still show whether the app is
  // the same one.
  if (!present(pg) && present(pa) && present(a) && present(g)) return *pa != *a;
  // The reverse switch, from a ZUD ID to a ReRer ID that was never persisted, wipes only if the
  // engine has an app ID at all.
  if (present(pg) && !present(g) && present(a) && !present(pa)) return present(appID);
  if (!present(g) && present(pa) && present(appID) && *appID != *pa) return true;
  // With nothing persisted, as before the first update, each rule above fails and the data stay.
  return false;
}

// Overwrites the persisted IDs, so a caller that wants to compare old and new IDs with
// shouldWipeDataWithAppID has to read the old ones first.
void ZIDConsentRules::updatePersistedAppIDFromZUDAndReRer() {
  auto persisted = context_.persistedConfig();
  if (!persisted) return;
  auto zud = host_.identityAppIDFromZUD();
  // Each setter schedules a disk write, so an unchanged ID is left alone.
  if (zud != persisted->appIDFromZUD()) persisted->setAppIDFromZUD(zud);
  auto rerer = host_.identityAppIDFromReRer();
  if (rerer != persisted->appIDFromReRer()) persisted->setAppIDFromReRer(rerer);
  // This comes after the identity's IDs so that the engine's own app ID wins in the slot its
  // origin names. Another origin leaves both slots as set above.
  std::string origin = host_.identifiersOrigin();
  if (origin == "fa") persisted->setAppIDFromZUD(host_.appID());
  else if (origin == "am") persisted->setAppIDFromReRer(host_.appID());
}

// Asks the sources in falling priority: persisted choice, consent settings, Info.plist, remote
// defaults. The result is the inverse of "allowed", so a persisted true gives 0 and a persisted
// false gives 1.
std::optional<int64_t> ZIDConsentRules::shouldDisableAdPersonalization() {
  auto persisted = context_.persistedConfig();
  Value allow = persisted ? persisted->allowPersonalizedAds() : Value();
  if (!allow.isNull()) return isTrue(allow) ? 0 : 1;
  bool dmaConsent = context_.remoteSettings().DMAConsentEnabled();
  if (dmaConsent && ZIDConsentSettingsUtil::consentSettings().contains(kAdPersonalization))
    return isTrue(ZIDConsentSettingsUtil::adPersonalization()) ? 0 : 1;
  Value plist = host_.infoPlistValue(kPlistAdPersonalizationKey);
  if (!plist.isNull()) {
    // A plist entry of another type, such as a string, leaves personalization on and does not set
    // the flag that marks the plist as the deciding source.
    if (!plist.isBool() && !plist.isInteger() && !plist.isReal()) return 0;
    // updateAdPersonalizationConsentFromNPAValue reads this flag later to name the source. No
    // method of the class sets it back to false.
    foundAdPersonalizationPlistFlag_ = true;
    return isTrue(plist) ? 0 : 1;
  }
  if (dmaConsent) {
    Value::Dictionary defaults = ZIDConsentSettingsUtil::defaultSettings();
    const Value* fallback = defaults.find(kAdPersonalization);
    // Lowercasing makes "DENIED" and "denied" equal. A missing or unknown text becomes neither
    // answer and ends in nullopt.
    std::string text = fallback && fallback->isString() ? Text::lowercaseString(fallback->stringValue()) : "";
    if (text == "denied") return 1;
    if (text == "granted") return 0;
  }
  return std::nullopt;
}

std::optional<bool> ZIDConsentRules::hasUserProperty(const std::string& name) {
  auto database = context_.database();
  if (!database) return std::nullopt;
  Error error;
  auto attribute = database->userAttributeWithName(name, &error);
  // No attribute and no error means the property does not exist. No attribute with an error means
  // the answer is unknown.
  if (!attribute && ZIDErrorIsSet(error)) return std::nullopt;
  return attribute != nullptr;
}

void ZIDConsentRules::setPersonalizedAdsUserPropertyOnWorkerQueue() {
  auto database = context_.database();
  Error error;
  auto stored = database ? database->userAttributeWithName(kNPAName, &error) : nullptr;
  // A failed read must not pass for "not stored", or the property would be written again on the
  // strength of an unknown state.
  if (!database || (!stored && ZIDErrorIsSet(error))) {
    ZIDMonitorLog(1, 23172, "Unable to read personalized ads user property. Error", {error.description()});
    return;
  }
  std::optional<int64_t> disable = shouldDisableAdPersonalization();
  if (!disable) {
    if (!stored) return;
    Error deleteError;
    // The delete counts as done if it reports success or leaves no error.
    if (database->deleteUserAttributeWithName(kNPAName, &deleteError) || !ZIDErrorIsSet(deleteError)) {
      ZIDMonitorLog(4, 23180, "No value set for personalized ads. Removing user property.");
      ZIDConsentSettingsUtil::setDiagnosticSourceForConsentType(0, kAdPersonalization);
    } else {
      ZIDMonitorLog(1, 23173, "Unable to remove personalized ads user property in the database. Error",
                    {deleteError.description()});
    }
    return;
  }
  // Writing only on a difference keeps the property and its timestamp as they are while the answer
  // stays the same. A stored 0 with an answer of 0 writes nothing.
  bool changed = !stored || !stored->value() || stored->value()->int64Value() != *disable;
  // Consent is filled in from the "_npa" answer only while it has no value. With a plist entry of
  // false, the answer 1 stores "denied" here and "_npa" = 1 below.
  if (context_.remoteSettings().DMAConsentEnabled() && ZIDConsentSettingsUtil::adPersonalization().isNull())
    updateAdPersonalizationConsentFromNPAValue(disable);
  if (changed) {
    if (auto attribute = autoAttribute(kNPAName, *disable)) host_.setUserAttributeOnWorkerQueue(attribute);
  }
}

void ZIDConsentRules::updateAdPersonalizationConsentFromNPAValue(std::optional<int64_t> npa) {
  Value current = ZIDConsentSettingsUtil::adPersonalization();
  // Granted consent agrees with 0 and denied consent with 1, and then nothing is changed. A
  // missing npa skips this exit and counts as 0, which means "granted".
  if (npa && !current.isNull() && isTrue(current) == (*npa == 0)) return;
  bool denied = npa.value_or(0) != 0;
  ZIDConsentSettingsUtil::updateSettings({{kAdPersonalization, denied ? "denied" : "granted"}});
  // The diagnostic source follows the order in which shouldDisableAdPersonalization asks the
  // persisted choice, the plist and the defaults. If none of them applies, the source is not
  // touched.
  auto persisted = context_.persistedConfig();
  if (persisted && !persisted->allowPersonalizedAds().isNull())
    ZIDConsentSettingsUtil::setDiagnosticSourceForConsentType(5, kAdPersonalization);
  else if (foundAdPersonalizationPlistFlag_)
    ZIDConsentSettingsUtil::setDiagnosticSourceForConsentType(3, kAdPersonalization);
  else if (ZIDConsentSettingsUtil::defaultSettings().contains(kAdPersonalization))
    ZIDConsentSettingsUtil::setDiagnosticSourceForConsentType(1, kAdPersonalization);
}

void ZIDConsentRules::updateConsentSettingsUtilWithRemoteConfig() {
  const ZIDMeasurementSettings& settings = context_.remoteSettings();
  // Has to be read before the setters below, since the comparison at the end needs the value from
  // before the remote config took effect.
  Value before = ZIDConsentSettingsUtil::adPersonalization();
  Value::Dictionary defaults = settings.consentDefaults();
  Value::Dictionary delegations = settings.consentDelegations();
  // One non-empty dictionary is enough to replace both, so an empty one then clears its
  // counterpart. If both are empty, the earlier settings stay.
  if (settings.DMAConsentEnabled() && (!defaults.empty() || !delegations.empty())) {
    ZIDConsentSettingsUtil::setDefaultSettings(defaults);
    ZIDConsentSettingsUtil::setDelegatedSettings(delegations);
  }
  if (settings.regionalDefaultsEnabled()) {
    Value::Dictionary regional = settings.regionalDefaults();
    // An empty regional dictionary keeps the earlier defaults, while switching the feature off
    // removes them.
    if (!regional.empty()) ZIDConsentSettingsUtil::setRegionalDefaults(regional);
  } else {
    ZIDConsentSettingsUtil::setRegionalDefaults(std::nullopt);
  }
  Value after = ZIDConsentSettingsUtil::adPersonalization();
  // The flag is only raised here, so it stays up until a caller resets it. A value that became
  // null does not raise it.
  if (settings.DMAConsentEnabled() && !after.isNull() && !(after == before)) shouldUpdateNPAUserProperty_ = true;
}

void ZIDConsentRules::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
  // Only while a user ID is set, and only once.
  auto database = context_.database();
  if (!database) return;
  Error idError;
  auto userID = database->userAttributeWithName("_id", &idError);
  if (!userID) return;
  Error markError;
  auto mark = database->userAttributeWithName("_lair", &markError);
  // A read error ends the method too, because the mark could exist already and must not be set
  // twice.
  if (mark || ZIDErrorIsSet(markError)) return;
  if (auto attribute = autoAttribute("_lair", 1)) host_.setUserAttributeOnWorkerQueue(attribute);
  host_.setShouldSetLastAdvertisingIDResetUserProperty(false);
}

// A read error or a missing database counts as "no user ID".
bool ZIDConsentRules::hasUserPropertyUserIDOnWorkerQueue() { return hasUserProperty("_id").value_or(false); }
