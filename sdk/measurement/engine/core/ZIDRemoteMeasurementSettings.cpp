// Settings read through to the engine's remote configuration.
#include "sdk/measurement/engine/core/ZIDRemoteMeasurementSettings.h"

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"

// Answers each settings question by asking the configuration in force at that moment, so no value
// is cached here and a replaced configuration shows from the next call. config() runs the source
// afresh; when the source is an empty function or returns null, it falls back to
// ZIDRemoteConfig::defaultInstance(). The getters use the result without a null check, so they
// rely on that fallback being there. Two reads in a row may reach different configurations, so
// values fetched separately need not belong together.
std::shared_ptr<ZIDRemoteConfig> ZIDRemoteMeasurementSettings::config() const {
  auto config = source_ ? source_() : nullptr;
  return config ? config : ZIDRemoteConfig::defaultInstance();
}

bool ZIDRemoteMeasurementSettings::isEventSamplingEnabled() const { return config()->isEventSamplingEnabled(); }
// Passes the name on unchanged. This and samplingRateForEvent() fetch the configuration
// separately, so the pair is not one atomic question.
bool ZIDRemoteMeasurementSettings::eventHasSamplingRate(const std::string& name) const {
  return config()->eventHasSamplingRate(name);
}
int32_t ZIDRemoteMeasurementSettings::samplingRateForEvent(const std::string& name) const {
  return config()->samplingRateForEvent(name);
}
// The explicit cast brings the configuration's number to the int32_t the interface declares;
// nothing is clamped or range-checked here.
int32_t ZIDRemoteMeasurementSettings::analyticsAccountTimeZoneOffsetMinutes() const {
  return static_cast<int32_t>(config()->analyticsAccountTimeZoneOffsetMinutes());
}
int32_t ZIDRemoteMeasurementSettings::maxTrackedCurrencies() const {
  return static_cast<int32_t>(config()->maxTrackedCurrencies());
}
bool ZIDRemoteMeasurementSettings::isDMARegion() const { return config()->isDMARegion(); }
// Returned by value because config() yields a temporary shared_ptr: the set must outlive the
// configuration, which may be released as soon as this expression ends.
std::set<std::string> ZIDRemoteMeasurementSettings::corePlatformServices() const {
  return config()->corePlatformServices();
}
std::vector<std::string> ZIDRemoteMeasurementSettings::dataControls() const { return config()->dataControls(); }
bool ZIDRemoteMeasurementSettings::DMAConsentEnabled() const { return config()->DMAConsentEnabled(); }
Value::Dictionary ZIDRemoteMeasurementSettings::consentDefaults() const { return config()->consentDefaults(); }
Value::Dictionary ZIDRemoteMeasurementSettings::consentDelegations() const { return config()->consentDelegations(); }
bool ZIDRemoteMeasurementSettings::regionalDefaultsEnabled() const { return config()->regionalDefaultsEnabled(); }
Value::Dictionary ZIDRemoteMeasurementSettings::regionalDefaults() const { return config()->regionalDefaults(); }
double ZIDRemoteMeasurementSettings::uploadingInterval() const { return config()->uploadingInterval(); }
double ZIDRemoteMeasurementSettings::uploadingRealTimeInterval() const { return config()->uploadingRealTimeInterval(); }
double ZIDRemoteMeasurementSettings::uploadingInitialDelayInterval() const {
  return config()->uploadingInitialDelayInterval();
}
double ZIDRemoteMeasurementSettings::uploadingRetryInterval() const { return config()->uploadingRetryInterval(); }
int32_t ZIDRemoteMeasurementSettings::uploadingRetryCount() const {
  return static_cast<int32_t>(config()->uploadingRetryCount());
}
double ZIDRemoteMeasurementSettings::uploadingDebugModeInterval() const {
  return config()->uploadingDebugModeInterval();
}
double ZIDRemoteMeasurementSettings::uploadingBackoffInterval() const { return config()->uploadingBackoffInterval(); }
double ZIDRemoteMeasurementSettings::SKANFirstWindowUploadInterval() const {
  return config()->SKANFirstWindowUploadInterval();
}
bool ZIDRemoteMeasurementSettings::SKANUpdateConversionValueEnabled() const {
  return config()->SKANUpdateConversionValueEnabled();
}
bool ZIDRemoteMeasurementSettings::isNetworkBackgroundSessionEnabled() const {
  return config()->isNetworkBackgroundSessionEnabled();
}
bool ZIDRemoteMeasurementSettings::blocklistInternal() const { return config()->blocklistInternal(); }
double ZIDRemoteMeasurementSettings::lastRemoteConfigUpdateTimestamp() const {
  return config()->lastRemoteConfigUpdateTimestamp();
}
// The one member that is not const. It acts on whichever configuration is current at the call,
// which is the default instance while the source yields none, and the result is that
// configuration's own answer.
bool ZIDRemoteMeasurementSettings::activateNewSnapshot() { return config()->activateNewSnapshot(); }
