// The installed engine services.
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

#include "sdk/measurement/model/util/ZIDInstalledObject.h"

namespace {

ZIDInstalledObject<ZIDEngineServices>& installedServices() {
  // Never destroyed: worker threads read the services while the process exits.
  static auto* installed = new ZIDInstalledObject<ZIDEngineServices>(std::make_shared<ZIDUnassembledEngineServices>());
  return *installed;
}

}  // namespace

void ZIDSetEngineServices(std::shared_ptr<ZIDEngineServices> services) {
  installedServices().install(services ? std::move(services) : std::make_shared<ZIDUnassembledEngineServices>());
}

// A copy: the services' calls may log events, which read the services again.
std::shared_ptr<ZIDEngineServices> ZIDCurrentEngineServices() { return installedServices().current(); }
