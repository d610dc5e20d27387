// The installed engine services.
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

#include <mutex>

namespace {

std::mutex& servicesMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ZIDEngineServices>& servicesSlot() {
  static std::shared_ptr<ZIDEngineServices> services = std::make_shared<ZIDUnassembledEngineServices>();
  return services;
}

}  // namespace

void ZIDSetEngineServices(std::shared_ptr<ZIDEngineServices> services) {
  std::lock_guard lock(servicesMutex());
  servicesSlot() = services ? std::move(services) : std::make_shared<ZIDUnassembledEngineServices>();
}

std::shared_ptr<ZIDEngineServices> ZIDCurrentEngineServices() {
  std::lock_guard lock(servicesMutex());
  return servicesSlot();
}
