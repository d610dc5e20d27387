// The process-wide measurement service endpoints.
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"

#include <mutex>

#include "platform/foundation/Bundle.h"

namespace {
// Holds one process-wide copy of the endpoints, built on first use from the built-in values with
// the main bundle's overrides on top. Readers get their own copy, so a later replacement does not
// alter a URL already being put together, and reads and writes go through one mutex. Resetting
// computes the configured values afresh and stores them by the same path as any other replacement.
std::mutex gMutex;
ZIDMeasurementEndpoints& slot() {
  static ZIDMeasurementEndpoints endpoints = ZIDMeasurementEndpoints::configuredDefaults();
  return endpoints;
}
}  // namespace

ZIDMeasurementEndpoints ZIDMeasurementEndpoints::configuredDefaults() {
  ZIDMeasurementEndpoints endpoints;
  auto bundle = Bundle::mainBundle();
  Value configured = bundle ? bundle->objectForInfoDictionaryKey(kZIDMeasurementEndpointsInfoKey) : Value();
  if (!configured.isDictionary()) return endpoints;
  const std::pair<const char*, std::string*> fields[] = {
      {"scheme", &endpoints.scheme},
      {"configHost", &endpoints.configHost},
      {"uploadHost", &endpoints.uploadHost},
      {"uploadHostSecondFamily", &endpoints.uploadHostSecondFamily},
      {"experimentsHost", &endpoints.experimentsHost},
      {"adServicesHost", &endpoints.adServicesHost},
  };
  for (const auto& [key, field] : fields) {
    const Value& value = configured.asDictionary()[key];
    // A missing, non-string or empty entry leaves the built-in value, so a partial dictionary
    // overrides only the fields it names.
    if (value.isString() && !value.asString().empty()) *field = value.asString();
  }
  return endpoints;
}

ZIDMeasurementEndpoints ZIDMeasurementEndpoints::current() {
  std::lock_guard lock(gMutex);
  return slot();
}

void ZIDMeasurementEndpoints::setCurrent(const ZIDMeasurementEndpoints& endpoints) {
  std::lock_guard lock(gMutex);
  slot() = endpoints;
}

void ZIDMeasurementEndpoints::resetToDefaults() { setCurrent(configuredDefaults()); }
