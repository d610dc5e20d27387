// The remote configuration's experiments, answered by the process-wide experiment manager under the
// SDK name "app_measurement".
#pragma once

#include <memory>

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"

class ZMEClient;
class ZMEManager;

inline constexpr const char* kZIDMeasurementExperimentsSDKName = "app_measurement";

class ZIDMeasurementExperiments : public ZIDRemoteConfigExperiments {
 public:
  // Registers "app_measurement" with the manager (no default flags).
  explicit ZIDMeasurementExperiments(std::shared_ptr<ZMEManager> manager);

  bool activateLatestSnapshot(Error* error) override;
  Value flagValue(const std::string& name) override;
  std::vector<int64_t> experimentIDs() override;
  void reset() override;

 private:
  std::shared_ptr<ZMEManager> manager_;
  std::shared_ptr<ZMEClient> client_;
};
