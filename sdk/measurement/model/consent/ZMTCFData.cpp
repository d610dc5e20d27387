// Reading the TCF values and testing their bits.
#include "sdk/measurement/model/consent/ZMTCFData.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"

namespace {

// Copies the consent values from user defaults into optional fields, then answers grant questions
// by testing bits in the stored strings. The Info.plist switch is read at construction, but the
// consent fields stay empty until readFromUserDefaults() is called, and until then the grant tests
// answer false. Later changes in the defaults show only after another read.
constexpr const char* kTCFEnabledKey = "ZODERI_ANALYTICS_TCF_DATA_ENABLED";
// Bit positions count from zero, so vendor 755 sits at 755 - 1 = 754.
constexpr long long kZoderiVendorIndex = 754;  // vendor 755

std::optional<Value> numberForKey(UserDefaults& defaults, const char* key) {
  Value value = defaults.objectForKey(key);
  return value.isNumber() ? std::optional<Value>(value) : std::nullopt;
}

std::optional<std::string> stringForKey(UserDefaults& defaults, const char* key) {
  Value value = defaults.objectForKey(key);
  return value.isString() ? std::optional<std::string>(value.asString()) : std::nullopt;
}

}  // namespace

ZMTCFData::ZMTCFData() : ZMTCFData(Bundle::mainBundle()->infoDictionary(), UserDefaults::standardUserDefaults()) {}

ZMTCFData::ZMTCFData(const Value::Dictionary& info, std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
  readTCFDataEnabledStateFromPlist(info);
}

void ZMTCFData::readTCFDataEnabledStateFromPlist(const Value::Dictionary& info) {
  const Value* value = info.find(kTCFEnabledKey);
  // A missing key means enabled. Once the key is present it must be a number that is true; text
  // such as "YES" switches the feature off.
  tcfDataEnabled_ = !value || (value->isNumber() && value->boolValue());
}

void ZMTCFData::readFromUserDefaults() {
  // The store is dereferenced without a check, so the constructor must be given a non-null one.
  UserDefaults& d = *defaults_;
  UserDefaults::ReadScope lookOnce;  // the six keys come from one version of the file
  // Each field is overwritten on every read, so a key that was removed or has the wrong type
  // clears the earlier value.
  advertiserConsentMode_ = numberForKey(d, "IABTCF_EnableAdvertiserConsentMode");
  vendorConsents_ = stringForKey(d, "IABTCF_VendorConsents");
  cmpSDKID_ = numberForKey(d, "IABTCF_CmpSdkID");
  gdprApplies_ = numberForKey(d, "IABTCF_gdprApplies");
  policyVersion_ = numberForKey(d, "IABTCF_PolicyVersion");
  purposeConsents_ = stringForKey(d, "IABTCF_PurposeConsents");
}

bool ZMTCFData::purposeBit(long long index) const {
  return purposeConsents_ && isBitEnabledAtIndex(*purposeConsents_, index);
}

bool ZMTCFData::hasZoderiInVendorConsents() const {
  return vendorConsents_ && isBitEnabledAtIndex(*vendorConsents_, kZoderiVendorIndex);
}

bool ZMTCFData::isAdStoragePurposeGranted() const { return purposeBit(0); }

// Both bits are required; one alone does not grant personalization.
bool ZMTCFData::isAdPersonalizationPurposeGranted() const { return purposeBit(2) && purposeBit(3); }

bool ZMTCFData::canAccessAdUserDataPurpose() const { return policyVersion_ && policyVersion_->integerValue() >= 4; }

// The policy version comes first: under policy 3 the answer is false even with bits 0 and 6 set,
// and under policy 4 those two bits decide.
bool ZMTCFData::isAdUserDataPurposeGranted() const {
  return canAccessAdUserDataPurpose() && purposeBit(0) && purposeBit(6);
}
