// The process-wide measurement service endpoints.
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"

#include <mutex>

namespace {
std::mutex gMutex;
ZIDMeasurementEndpoints& slot() {
  static ZIDMeasurementEndpoints endpoints;
  return endpoints;
}
}  // namespace

ZIDMeasurementEndpoints ZIDMeasurementEndpoints::current() {
  std::lock_guard lock(gMutex);
  return slot();
}

void ZIDMeasurementEndpoints::setCurrent(const ZIDMeasurementEndpoints& endpoints) {
  std::lock_guard lock(gMutex);
  slot() = endpoints;
}

void ZIDMeasurementEndpoints::resetToDefaults() { setCurrent(ZIDMeasurementEndpoints()); }
