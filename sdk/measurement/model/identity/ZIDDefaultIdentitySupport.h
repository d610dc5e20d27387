// The advertising identifier and tracking status, reached through an optional platform class
// "ZIDPlatformIdentitySupport" found by name (its class operation "sharedInstance" answers an
// object adopting ZIDIdentitySupport). Without it every answer is the empty one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class DispatchQueue;

inline constexpr const char* kZIDPlatformIdentitySupportClassName = "ZIDPlatformIdentitySupport";
inline constexpr const char* kZIDAllZeroAdvertisingID = "00000000-0000-0000-0000-000000000000";

class ZIDIdentitySupport {
 public:
  virtual ~ZIDIdentitySupport() = default;
  virtual bool hasAppDataConsentStatus() = 0;
  virtual int64_t appDataConsentStatus() = 0;
  virtual bool hasLimitedAdTracking() = 0;
  virtual bool limitedAdTracking() = 0;
  virtual std::optional<std::string> resettableDeviceID() = 0;
};

class ZIDDefaultIdentitySupport {
 public:
  static std::shared_ptr<ZIDDefaultIdentitySupport> sharedInstance();
  // Looks the platform class up again (tests that install or remove it).
  static void resetSharedInstance();
  ZIDDefaultIdentitySupport();

  static bool iOS14OrAbove();
  bool hasAppDataConsentStatus();
  // -1 without the platform object.
  int64_t appDataConsentStatus();
  bool hasLimitedAdTracking();
  bool limitedAdTracking();
  // Waits at most 10 ms for the platform; a late read answers the value of an earlier one.
  std::optional<std::string> resettableDeviceID();

 private:
  std::shared_ptr<ZIDIdentitySupport> platform_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<std::string>> lastID_ = std::make_shared<std::optional<std::string>>();
};
