// The engine's answer to its components' settings questions: each read goes to the engine's current
// remote configuration (the defaults-only one before start-up made the engine's own).
#pragma once

#include <functional>
#include <memory>

#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"

// Adapts the remote configuration to the ZIDMeasurementSettings interface. An object holds nothing
// but a function that yields the configuration, and each override goes through the private
// config() to forward its question. It can therefore be built before the configuration exists and
// need not be told when another one takes its place.
class ZIDRemoteConfig;

class ZIDRemoteMeasurementSettings : public ZIDMeasurementSettings {
 public:
  using Source = std::function<std::shared_ptr<ZIDRemoteConfig>()>;
  // An empty function is accepted and has the same effect as one that returns null.
  explicit ZIDRemoteMeasurementSettings(Source source) : source_(std::move(source)) {}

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
  // Returns an owning pointer, so the configuration stays alive for the whole of the caller's
  // expression even if the source drops it meanwhile.
  std::shared_ptr<ZIDRemoteConfig> config() const;
  // Runs on every read of a setting, so it must be cheap and callable on whichever thread reads
  // one.
  Source source_;
};
