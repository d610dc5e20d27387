// One-shot facts about the device's network: type, radio technology and carrier codes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CTTelephonyNetworkInfo;

enum ZUTNetworkType : int64_t {
  ZUTNetworkTypeNone = -1,
  ZUTNetworkTypeMobile = 0,
  ZUTNetworkTypeWIFI = 1,
};

// The host whose reachability decides the network type.
inline constexpr const char* kZUTNetworkInfoReachabilityHost = "measurement.zoderi.com";

class ZUTNetworkInfo {
 public:
  static std::shared_ptr<CTTelephonyNetworkInfo> getNetworkInfo();
  static std::optional<std::string> getNetworkMobileCountryCode();
  static std::optional<std::string> getNetworkMobileNetworkCode();
  // The two codes joined when the country code has 3 decimal digits and the network code 2 or 3.
  static std::optional<std::string> formatMccAndMNC(const std::optional<std::string>& mcc,
                                                    const std::optional<std::string>& mnc);
  static ZUTNetworkType getNetworkType();
  static std::optional<std::string> getNetworkRadioType();
};
