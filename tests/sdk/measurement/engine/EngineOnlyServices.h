// The facade's engine services of the engine alone (the product's come from the assembly layer).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

// Forwards the facade's calls to the engine's shared measurement object and its shared persisted
// configuration, and leaves what it does not override to the unassembled base class.
class EngineOnlyServices : public ZIDUnassembledEngineServices {
 public:
  void initializeSharedInstance(const std::string& appID, bool enabled, bool deactivated,
                                const std::optional<std::vector<std::string>>& safelist) override {
    // An absent safelist and an empty one both arrive as an empty vector, so the engine cannot
    // tell them apart.
    ZIDMeasurement::initializeSharedInstanceWithAppID(appID, enabled, deactivated,
                                                      safelist.value_or(std::vector<std::string>{}));
  }
  std::shared_ptr<ZIDMeasurementInterface> sharedInstance() override { return ZIDMeasurement::sharedInstance(); }
  void setMeasurementEnabledState(int64_t state) override {
    ZIDPersistedConfig::sharedInstance()->setMeasurementEnabledState(state);
  }
};
