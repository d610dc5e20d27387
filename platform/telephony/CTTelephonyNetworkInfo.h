// Cellular facts (the platform's CTTelephonyNetworkInfo and CTCarrier), answered from settings
// that tests change: the radio access technology and the subscriber's carrier.
#pragma once

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* CTRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* CTRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* CTRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* CTRadioAccessTechnologyHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* CTRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";
inline constexpr const char* CTRadioAccessTechnologyNR = "CTRadioAccessTechnologyNR";
inline constexpr const char* CTRadioAccessTechnologyNRNSA = "CTRadioAccessTechnologyNRNSA";

class CTCarrier {
 public:
  std::optional<std::string> carrierName;
  std::optional<std::string> mobileCountryCode;
  std::optional<std::string> mobileNetworkCode;
  std::optional<std::string> isoCountryCode;
};

class CTTelephonyNetworkInfo {
 public:
  // The technology of the current radio connection, or nullopt without one.
  std::optional<std::string> currentRadioAccessTechnology() const;
  // The subscriber's carrier, or null without a SIM.
  std::shared_ptr<CTCarrier> subscriberCellularProvider() const;
};

namespace TelephonySettings {
void setRadioAccessTechnology(std::optional<std::string> technology);
void setCarrier(std::optional<CTCarrier> carrier);
void reset();  // no radio, no carrier
}  // namespace TelephonySettings
