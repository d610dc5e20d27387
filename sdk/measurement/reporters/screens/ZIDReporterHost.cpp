// The default reporter host: the engine through the facade's engine services.
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"

#include <mutex>

#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

namespace {
std::mutex gHostMutex;
std::shared_ptr<ZIDReporterHost> gHost;
}  // namespace

bool ZIDReporterHost::engineExists() { return ZIDCurrentEngineServices()->hasSharedInstance(); }

bool ZIDReporterHost::isEngineEnabled() {
  auto engine = ZIDCurrentEngineServices()->sharedInstance();
  return engine && engine->isEnabled();
}

bool ZIDReporterHost::didInitializeComponents() {
  auto engine = ZIDCurrentEngineServices()->sharedInstance();
  return engine && engine->didInitializeComponents();
}

int64_t ZIDReporterHost::maxPublicEventParameterValueLength() {
  return ZIDCurrentRemoteConfigLimits()->maxPublicEventParameterValueLength();
}

void ZIDReporterHost::logInternalEvent(const std::string& origin, const std::string& name,
                                       const Value::Dictionary& parameters, std::optional<double> timestamp) {
  if (timestamp) {
    ZIDAnalytics::logInternalEventWithOriginNameTimestampParameters(origin, name, *timestamp, parameters);
  } else {
    ZIDAnalytics::instanceLogInternalEvent(origin, name, parameters);
  }
}

void ZIDReporterHost::setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin) {
  ZIDAnalytics::setInternalUserPropertyForNameWithOrigin(value, name, origin);
}

std::shared_ptr<ZIDReporterHost> ZIDReporterHost::shared() {
  std::lock_guard lock(gHostMutex);
  if (!gHost) gHost = std::make_shared<ZIDReporterHost>();
  return gHost;
}

void ZIDReporterHost::setShared(std::shared_ptr<ZIDReporterHost> host) {
  std::lock_guard lock(gHostMutex);
  gHost = std::move(host);
}
