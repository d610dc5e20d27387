// A snapshot of the transparency-and-consent framework values that consent-management platforms
// write into the application's own user defaults. Mistyped values read as missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class UserDefaults;

class ZMTCFData {
 public:
  // Reads the Info.plist switch of the main bundle and the application's own defaults.
  ZMTCFData();
  // The same over a given Info.plist dictionary and defaults store.
  ZMTCFData(const Value::Dictionary& info, std::shared_ptr<UserDefaults> defaults);

  void readTCFDataEnabledStateFromPlist(const Value::Dictionary& info);
  void readFromUserDefaults();

  bool isTCFDataEnabled() const { return tcfDataEnabled_; }
  const std::optional<Value>& isAdvertiserConsentModeEnabled() const { return advertiserConsentMode_; }
  const std::optional<std::string>& vendorConsents() const { return vendorConsents_; }
  const std::optional<Value>& cmpSDKID() const { return cmpSDKID_; }
  const std::optional<Value>& gdprApplies() const { return gdprApplies_; }
  const std::optional<Value>& policyVersion() const { return policyVersion_; }
  const std::optional<std::string>& purposeConsents() const { return purposeConsents_; }

  bool hasZoderiInVendorConsents() const;
  bool isAdStoragePurposeGranted() const;
  bool isAdPersonalizationPurposeGranted() const;
  bool canAccessAdUserDataPurpose() const;
  bool isAdUserDataPurposeGranted() const;

 private:
  bool purposeBit(long long index) const;

  std::shared_ptr<UserDefaults> defaults_;
  bool tcfDataEnabled_ = true;
  std::optional<Value> advertiserConsentMode_;
  std::optional<std::string> vendorConsents_;
  std::optional<Value> cmpSDKID_;
  std::optional<Value> gdprApplies_;
  std::optional<Value> policyVersion_;
  std::optional<std::string> purposeConsents_;
};
