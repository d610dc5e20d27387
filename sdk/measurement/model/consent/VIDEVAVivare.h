// The TCF client: notices when the transparency-and-consent values changed since the last look,
// logs a "_tcf" event with a compact summary, remembers the new state, and, where the framework
// applies with the advertiser consent mode on, hands the derived consent to the facade.
#pragma once

#include <memory>
#include <string>

#include "sdk/measurement/model/consent/ZMTCFData.h"

class UserDefaults;

inline constexpr const char* kVIDEVAVivareSuiteName = "com.zoderi.zud.measurement.tcf.userdefaults";

class VIDEVAVivare {
 public:
  VIDEVAVivare();
  // Over a given snapshot and remembered-state store (tests).
  VIDEVAVivare(std::shared_ptr<ZMTCFData> tcfData, std::shared_ptr<UserDefaults> suite);

  const std::shared_ptr<ZMTCFData>& tcfData() const { return tcfData_; }
  void readTCFData();
  bool shouldApplyTCFData() const;
  // The whole update; runs on the caller's thread.
  void setConsentFromTCFData();
  void logTCFChangedEvent();
  void storeCurrentData();
  std::string stringRepresentationFromTCFData() const;
  static std::string consentStatusFromEnabled(bool enabled);
  bool persistedValuesEqualCurrentData() const;
  std::string tcfBundleParameterValue() const;
  void clearPersistedValues();

  bool isDMARegion() const { return isDMARegion_; }
  void setIsDMARegion(bool isDMARegion) { isDMARegion_ = isDMARegion; }

 private:
  std::shared_ptr<ZMTCFData> tcfData_;
  std::shared_ptr<UserDefaults> suite_;
  bool isDMARegion_ = true;
};
