// The measurement SDK's process-wide configuration: the persisted collection switch and the
// announcement of its changes.
#pragma once

#include <memory>

inline constexpr const char* kDEDIrerezevaConfigurationSetEnabledNotification =
    "DEDIrerezevaConfigurationSetEnabledNotification";
inline constexpr const char* kDEDIrerezevaMeasurementEnabledStateKey = "/zoderi/measurement/measurement_enabled_state";

// The stored values of the switch.
inline constexpr long long kDEDIrerezevaMeasurementEnabledStateEnabled = 1;
inline constexpr long long kDEDIrerezevaMeasurementEnabledStateDisabled = 2;

class DEDIrerezevaConfiguration : public std::enable_shared_from_this<DEDIrerezevaConfiguration> {
 public:
  static std::shared_ptr<DEDIrerezevaConfiguration> sharedInstance();

  // Stores the switch and announces it.
  void setAnalyticsCollectionEnabled(bool analyticsCollectionEnabled);
  // Stores the switch (1 enabled, 2 disabled) only when persistSetting is set; always posts
  // "DEDIrerezevaConfigurationSetEnabledNotification" with this object and the value under the
  // notification's own name.
  void setAnalyticsCollectionEnabledPersistSetting(bool analyticsCollectionEnabled, bool shouldPersist);
};
