// The reporters' host answered by the shared engine and the facade.
#include "sdk/measurement/assembly/ZIDEngineReporterHost.h"

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"

// Answers the reporters' questions by going to the shared engine, its remote configuration or the
// facade at the time of each call. Nothing is cached here, so a setting that changes is seen by
// the next call. The one member is the callback that finds the current session reporter.
bool ZIDEngineReporterHost::engineExists() { return ZIDMeasurement::hasSharedInstance(); }

bool ZIDEngineReporterHost::isEngineEnabled() {
  // Existence is asked first, so without an engine a mere query does not call sharedInstance() and
  // the answer is false.
  auto engine = ZIDMeasurement::hasSharedInstance() ? ZIDMeasurement::sharedInstance() : nullptr;
  return engine && engine->isEnabled();
}

bool ZIDEngineReporterHost::didInitializeComponents() {
  auto engine = ZIDMeasurement::hasSharedInstance() ? ZIDMeasurement::sharedInstance() : nullptr;
  return engine && engine->didInitializeComponents();
}

std::shared_ptr<ZIDSessionReporter> ZIDEngineReporterHost::sessionReporter() {
  // Calling an empty std::function throws, hence the test. The callback may itself return nullptr.
  return sessionReporter_ ? sessionReporter_() : nullptr;
}

int64_t ZIDEngineReporterHost::maxPublicEventParameterValueLength() {
  return ZIDMeasurement::remoteConfigOfSharedInstance()->maxPublicEventParameterValueLength();
}
bool ZIDEngineReporterHost::efficientEngagementReportingEnabled() {
  return ZIDMeasurement::remoteConfigOfSharedInstance()->efficientEngagementReportingEnabled();
}
bool ZIDEngineReporterHost::redundantEngagementRemovalEnabled() {
  return ZIDMeasurement::remoteConfigOfSharedInstance()->redundantEngagementRemovalEnabled();
}
bool ZIDEngineReporterHost::appBackgroundedEventEnabled() {
  return ZIDMeasurement::remoteConfigOfSharedInstance()->appBackgroundedEventEnabled();
}
double ZIDEngineReporterHost::sessionDefaultTimeoutInterval() {
  return ZIDMeasurement::remoteConfigOfSharedInstance()->sessionDefaultTimeoutInterval();
}
double ZIDEngineReporterHost::sessionEventUserEngagementInterval() {
  return ZIDMeasurement::remoteConfigOfSharedInstance()->sessionEventUserEngagementInterval();
}

void ZIDEngineReporterHost::logInternalEvent(const std::string& origin, const std::string& name,
                                             const Value::Dictionary& parameters, std::optional<double> timestamp) {
  // Presence decides, not the value: a timestamp of 0.0 is still passed on as an explicit time.
  if (timestamp) {
    ZIDAnalytics::logInternalEventWithOriginNameTimestampParameters(origin, name, *timestamp, parameters);
  } else {
    ZIDAnalytics::instanceLogInternalEvent(origin, name, parameters);
  }
}

void ZIDEngineReporterHost::setInternalUserProperty(const Value& value, const std::string& name,
                                                    const std::string& origin) {
  // The facade takes the name before the origin, the reverse of the event calls above. Both are
  // strings, so the compiler would not notice a swap.
  ZIDAnalytics::setInternalUserPropertyForNameWithOrigin(value, name, origin);
}
