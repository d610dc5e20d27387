// The device facts the engine writes into every upload bundle, and plain environment answers
// (receipt, simulator, installation source, extension) of ZMAEU.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchOnce.h"

class ZIDEnvironmentInfo {
 public:
  static std::shared_ptr<ZIDEnvironmentInfo> sharedInstance();

  // Read once and kept; empty (logged) when the device gives none.
  std::string deviceModel();
  std::string deviceOSVersion();
  // The first preferred language in lower case; nullopt (logged) with none.
  std::optional<std::string> userDefaultLanguage();
  int32_t timeZoneOffsetMinutes();

 private:
  DispatchOnce once_, osVersionOnce_;
  std::string deviceModel_, osVersion_;
};

class ZMAEU {
 public:
  ZMAEU() = delete;
  // nullopt when the Info.plist number "ZodevozoAppStoreReceiptURLCheckEnabled" is false.
  static std::optional<std::string> appStoreRURL();
  static bool isASRS();
  static std::optional<std::string> deviceModel();
  static std::string systemVersion();
  static bool isNOD();
  static bool isAEX();
  // Installed from the App Store.
  static bool isFAS();
};
