// The engine's remote configuration seen through ZIDMeasurementSettings, for the sampling, consent,
// lifetime-value, upload-schedule and life-cycle components.
#pragma once

#include <functional>
#include <memory>

#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"

// An adapter that lets components written against ZIDMeasurementSettings read the live remote
// configuration. It holds only a provider function, and each override resolves the configuration
// through config() before forwarding to the method of the same name. Components can therefore keep
// one reference to this object while the configuration behind it is replaced.
class ZIDRemoteConfig;

// Overrides each setting of the base class. A setting added there but not here would still compile
// and silently answer the base default.
class ZIDRemoteConfigMeasurementSettings final : public ZIDMeasurementSettings {
 public:
  // The provider answers the configuration in use at each call (the engine's, or the defaults).
  explicit ZIDRemoteConfigMeasurementSettings(std::function<std::shared_ptr<ZIDRemoteConfig>()> provider)
      : provider_(std::move(provider)) {}

  bool isEventSamplingEnabled() const override;
  bool eventHasSamplingRate(const std::string& name) const override;
  int32_t samplingRateForEvent(const std::string& name) const override;
  int32_t analyticsAccountTimeZoneOffsetMinutes() const override;
  int32_t maxTrackedCurrencies() const override;
  bool isDMARegion() const override;
  std::set<std::string> corePlatformServices() const override;
  std::vector<std::string> dataControls() const override;
  bool DMAConsentEnabled() const override;
  Value::Dictionary consentDefaults() const override;
  Value::Dictionary consentDelegations() const override;
  bool regionalDefaultsEnabled() const override;
  Value::Dictionary regionalDefaults() const override;
  double uploadingInterval() const override;
  double uploadingRealTimeInterval() const override;
  double uploadingInitialDelayInterval() const override;
  double uploadingRetryInterval() const override;
  int32_t uploadingRetryCount() const override;
  double uploadingDebugModeInterval() const override;
  double uploadingBackoffInterval() const override;
  double SKANFirstWindowUploadInterval() const override;
  bool SKANUpdateConversionValueEnabled() const override;
  bool isNetworkBackgroundSessionEnabled() const override;
  bool blocklistInternal() const override;
  double lastRemoteConfigUpdateTimestamp() const override;
  bool activateNewSnapshot() override;

 private:
  // Gives the overrides one place for the null fallback, so none of them has to test the provider.
  std::shared_ptr<ZIDRemoteConfig> config() const;
  // May be empty; config() tests it first, because calling an empty std::function throws.
  std::function<std::shared_ptr<ZIDRemoteConfig>()> provider_;
};
