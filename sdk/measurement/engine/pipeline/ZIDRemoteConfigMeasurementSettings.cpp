// The remote configuration answering the engine components' settings.
#include "sdk/measurement/engine/pipeline/ZIDRemoteConfigMeasurementSettings.h"

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"

// Answers every setting by forwarding to the remote configuration that is current at the moment of
// the call. The provider is asked each time and nothing is cached, so a replaced configuration
// takes effect with the next call. When the provider is empty or answers null, the default
// instance of ZIDRemoteConfig answers instead.
std::shared_ptr<ZIDRemoteConfig> ZIDRemoteConfigMeasurementSettings::config() const {
  auto current = provider_ ? provider_() : nullptr;
  return current ? current : ZIDRemoteConfig::defaultInstance();
}

// The temporary shared pointer lives until the end of the statement, which keeps the configuration
// alive during the call even if the provider switches to another.
bool ZIDRemoteConfigMeasurementSettings::isEventSamplingEnabled() const { return config()->isEventSamplingEnabled(); }
bool ZIDRemoteConfigMeasurementSettings::eventHasSamplingRate(const std::string& name) const {
  return config()->eventHasSamplingRate(name);
}
// Resolved apart from eventHasSamplingRate, so the two answers can come from different
// configurations if the provider switches in between.
int32_t ZIDRemoteConfigMeasurementSettings::samplingRateForEvent(const std::string& name) const {
  return config()->samplingRateForEvent(name);
}
// In minutes; ZIDAccountDay multiplies it by 60 before adding it to a time in seconds.
int32_t ZIDRemoteConfigMeasurementSettings::analyticsAccountTimeZoneOffsetMinutes() const {
  return config()->analyticsAccountTimeZoneOffsetMinutes();
}
// The lifetime value recorder compares this with the number of stored currencies before it adds a
// new one.
int32_t ZIDRemoteConfigMeasurementSettings::maxTrackedCurrencies() const { return config()->maxTrackedCurrencies(); }
bool ZIDRemoteConfigMeasurementSettings::isDMARegion() const { return config()->isDMARegion(); }
// Returned by value, so the set stays valid after the configuration is released.
std::set<std::string> ZIDRemoteConfigMeasurementSettings::corePlatformServices() const {
  return config()->corePlatformServices();
}
std::vector<std::string> ZIDRemoteConfigMeasurementSettings::dataControls() const { return config()->dataControls(); }
bool ZIDRemoteConfigMeasurementSettings::DMAConsentEnabled() const { return config()->DMAConsentEnabled(); }
Value::Dictionary ZIDRemoteConfigMeasurementSettings::consentDefaults() const { return config()->consentDefaults(); }
Value::Dictionary ZIDRemoteConfigMeasurementSettings::consentDelegations() const {
  return config()->consentDelegations();
}
bool ZIDRemoteConfigMeasurementSettings::regionalDefaultsEnabled() const { return config()->regionalDefaultsEnabled(); }
Value::Dictionary ZIDRemoteConfigMeasurementSettings::regionalDefaults() const { return config()->regionalDefaults(); }
// Without a provided configuration the answer is that of the default instance, not the 3600 of the
// base class, which this override hides.
double ZIDRemoteConfigMeasurementSettings::uploadingInterval() const { return config()->uploadingInterval(); }
double ZIDRemoteConfigMeasurementSettings::uploadingRealTimeInterval() const {
  return config()->uploadingRealTimeInterval();
}
double ZIDRemoteConfigMeasurementSettings::uploadingInitialDelayInterval() const {
  return config()->uploadingInitialDelayInterval();
}
double ZIDRemoteConfigMeasurementSettings::uploadingRetryInterval() const { return config()->uploadingRetryInterval(); }
int32_t ZIDRemoteConfigMeasurementSettings::uploadingRetryCount() const { return config()->uploadingRetryCount(); }
double ZIDRemoteConfigMeasurementSettings::uploadingDebugModeInterval() const {
  return config()->uploadingDebugModeInterval();
}
double ZIDRemoteConfigMeasurementSettings::uploadingBackoffInterval() const {
  return config()->uploadingBackoffInterval();
}
double ZIDRemoteConfigMeasurementSettings::SKANFirstWindowUploadInterval() const {
  return config()->SKANFirstWindowUploadInterval();
}
bool ZIDRemoteConfigMeasurementSettings::SKANUpdateConversionValueEnabled() const {
  return config()->SKANUpdateConversionValueEnabled();
}
bool ZIDRemoteConfigMeasurementSettings::isNetworkBackgroundSessionEnabled() const {
  return config()->isNetworkBackgroundSessionEnabled();
}
bool ZIDRemoteConfigMeasurementSettings::blocklistInternal() const { return config()->blocklistInternal(); }
double ZIDRemoteConfigMeasurementSettings::lastRemoteConfigUpdateTimestamp() const {
  return config()->lastRemoteConfigUpdateTimestamp();
}
// Unlike the getters this is not const, and it acts on the configuration resolved now, which is
// the default instance when none is provided.
bool ZIDRemoteConfigMeasurementSettings::activateNewSnapshot() { return config()->activateNewSnapshot(); }
