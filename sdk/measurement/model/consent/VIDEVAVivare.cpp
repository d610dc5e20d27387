// Change detection, the "_tcf" event and consent from TCF values.
#include "sdk/measurement/model/consent/VIDEVAVivare.h"

#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"

namespace {

constexpr const char* kRepresentationKey = "tcf_StringRepresentation";
// 64 characters, one for each 6-bit value: 0 is '0', 10 is 'a', 36 is 'A', 62 is '-' and 63 is
// '_'. Their order is part of the encoding.
constexpr const char* kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";

// A missing value counts as false here and as 0 in integerOf.
bool isTrue(const std::optional<Value>& number) { return number && number->boolValue(); }
int64_t integerOf(const std::optional<Value>& number) { return number ? number->integerValue() : 0; }

// Removing the key of a missing value keeps one from an earlier store from lingering beside the
// new data.
void setOrRemove(UserDefaults& suite, const char* key, const std::optional<Value>& value) {
  if (value) suite.setObject(*value, key);
  else suite.removeObjectForKey(key);
}

}  // namespace

VIDEVAVivare::VIDEVAVivare()
    : VIDEVAVivare(std::make_shared<ZMTCFData>(), UserDefaults::withSuiteName(kVIDEVAVivareSuiteName)) {}

VIDEVAVivare::VIDEVAVivare(std::shared_ptr<ZMTCFData> tcfData, std::shared_ptr<UserDefaults> suite)
    : tcfData_(std::move(tcfData)), suite_(std::move(suite)) {}

void VIDEVAVivare::readTCFData() { tcfData_->readFromUserDefaults(); }

// All four conditions must hold; a missing advertiser consent mode or GDPR value counts as no.
bool VIDEVAVivare::shouldApplyTCFData() const {
  const ZMTCFData& d = *tcfData_;
  return d.isTCFDataEnabled() && isTrue(d.isAdvertiserConsentModeEnabled()) && d.hasZoderiInVendorConsents() &&
         isTrue(d.gdprApplies());
}

void VIDEVAVivare::setConsentFromTCFData() {
  readTCFData();
  // Unchanged data ends here, so neither the event nor the consent is repeated on each call.
  if (persistedValuesEqualCurrentData()) return;
  logTCFChangedEvent();
  // Stored before the decision whether to apply the data: otherwise data that does not apply would
  // look new on each call and be logged again.
  storeCurrentData();
  if (!shouldApplyTCFData()) return;
  const ZMTCFData& d = *tcfData_;
  // Each of the three types is set explicitly; a purpose that is not granted becomes denied rather
  // than being left out.
  ZIDAnalytics::setConsentForKey(
      {{kZIDConsentTypeAdStorage, Value(consentStatusFromEnabled(d.isAdStoragePurposeGranted()))},
       {kZIDConsentTypeAdPersonalization, Value(consentStatusFromEnabled(d.isAdPersonalizationPurposeGranted()))},
       {kZIDConsentTypeAdUserData, Value(consentStatusFromEnabled(d.isAdUserDataPurposeGranted()))}},
      kZIDConsentSettingsTCFKey);
}

void VIDEVAVivare::logTCFChangedEvent() {
  ZIDAnalytics::logInternalEventWithOriginNameParameters("auto", "_tcf", {{"_tcfd", Value(tcfBundleParameterValue())}});
}

void VIDEVAVivare::storeCurrentData() {
  const ZMTCFData& d = *tcfData_;
  UserDefaults& s = *suite_;
  s.setBool(d.isTCFDataEnabled(), "ZODERI_ANALYTICS_TCF_DATA_ENABLED");
  setOrRemove(s, "IABTCF_EnableAdvertiserConsentMode", d.isAdvertiserConsentModeEnabled());
  setOrRemove(s, "IABTCF_CmpSdkID", d.cmpSDKID());
  setOrRemove(s, "IABTCF_VendorConsents",
              d.vendorConsents() ? std::optional<Value>(Value(*d.vendorConsents())) : std::nullopt);
  setOrRemove(s, "IABTCF_gdprApplies", d.gdprApplies());
  setOrRemove(s, "IABTCF_PolicyVersion", d.policyVersion());
  setOrRemove(s, "IABTCF_PurposeConsents",
              d.purposeConsents() ? std::optional<Value>(Value(*d.purposeConsents())) : std::nullopt);
  // This string is what persistedValuesEqualCurrentData compares; the single values above play no
  // part in the comparison.
  s.setObject(Value(stringRepresentationFromTCFData()), kRepresentationKey);
}

// Missing fields are left out, so a missing value differs from 0: "isTCFDataEnabled=1" against
// "isTCFDataEnabled=1,gdprApplies=0". Vendor consents enter as a single flag, so a change among
// other vendors does not count as a change.
std::string VIDEVAVivare::stringRepresentationFromTCFData() const {
  const ZMTCFData& d = *tcfData_;
  std::string out = "isTCFDataEnabled=" + std::to_string(d.isTCFDataEnabled() ? 1 : 0);
  if (d.isAdvertiserConsentModeEnabled())
    out += ",isAdvertiserConsentModeEnabled=" + std::to_string(isTrue(d.isAdvertiserConsentModeEnabled()) ? 1 : 0);
  if (d.cmpSDKID()) out += ",cmpSDKID=" + std::to_string(static_cast<int>(integerOf(d.cmpSDKID())));
  if (d.vendorConsents()) out += ",hasZoderiInVendorConsents=" + std::to_string(d.hasZoderiInVendorConsents() ? 1 : 0);
  if (d.gdprApplies()) out += ",gdprApplies=" + std::to_string(isTrue(d.gdprApplies()) ? 1 : 0);
  if (d.policyVersion()) out += ",policyVersion=" + std::to_string(static_cast<int>(integerOf(d.policyVersion())));
  if (d.purposeConsents()) out += ",purposeConsents=" + *d.purposeConsents();
  return out;
}

std::string VIDEVAVivare::consentStatusFromEnabled(bool enabled) {
  return enabled ? kZIDConsentValueGranted : kZIDConsentValueDenied;
}

bool VIDEVAVivare::persistedValuesEqualCurrentData() const {
  std::string current = stringRepresentationFromTCFData();
  auto stored = suite_->stringForKey(kRepresentationKey);
  // With nothing stored yet, data that has only the enabled flag set counts as unchanged, so no
  // event is logged before there is a TCF value to report.
  if (!stored) return current == "isTCFDataEnabled=1";
  return *stored == current;
}

// Always five characters: '1', two for the CMP, one for the policy and one for the flags. CMP 300
// gives '4' and 'I' (300 = 4 * 64 + 44), policy 4 gives '4', and flags 8 + 4 + 2 = 14 give 'e':
// "14I4e".
std::string VIDEVAVivare::tcfBundleParameterValue() const {
  const ZMTCFData& d = *tcfData_;
  int64_t cmp = integerOf(d.cmpSDKID());
  int64_t policy = integerOf(d.policyVersion());
  std::string out = "1";
  // 4095 is the largest number two 6-bit characters can hold. Anything outside the range becomes
  // "00", the same as a missing CMP.
  if (cmp >= 0 && cmp <= 4095) {
    out += kAlphabet[(cmp >> 6) & 63];
    out += kAlphabet[cmp & 63];
  } else {
    out += "00";
  }
  out += (policy >= 0 && policy <= 63) ? kAlphabet[policy] : '0';
  // Four separate bits, so the sum is 0 to 15 and stays within the alphabet.
  int flags = (isTrue(d.isAdvertiserConsentModeEnabled()) ? 8 : 0) | (d.isTCFDataEnabled() ? 4 : 0) |
              (isTrue(d.gdprApplies()) ? 2 : 0) | (isDMARegion_ ? 1 : 0);
  out += kAlphabet[flags];
  return out;
}

void VIDEVAVivare::clearPersistedValues() {
  // The same keys that storeCurrentData writes; a key added there belongs here too. Without the
  // representation, the next comparison takes the branch for nothing stored.
  for (const char* key : {"ZODERI_ANALYTICS_TCF_DATA_ENABLED", "IABTCF_EnableAdvertiserConsentMode", "IABTCF_CmpSdkID",
                          "IABTCF_VendorConsents", "IABTCF_gdprApplies", "IABTCF_PolicyVersion",
                          "IABTCF_PurposeConsents", kRepresentationKey}) {
    suite_->removeObjectForKey(key);
  }
}
