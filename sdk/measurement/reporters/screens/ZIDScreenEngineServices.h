// The screen side of the facade's engine services, answered by the shared screen-view reporter.
// The product's engine services (ZIDAssembledEngineServices) derive from this class, so the facade's
// screen calls reach the reporter.
#pragma once

#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class ZIDScreenEngineServices : public ZIDEngineServices {
 public:
  Value::Dictionary screenParameters() override;
  std::shared_ptr<const Value::Dictionary> keptScreenParameters() override;
  void trackScreenWithParameters(const Value::Dictionary& parameters, double timestamp) override;
  void setScreenName(const std::optional<std::string>& screenName,
                     const std::optional<std::string>& screenClass) override;
  bool isAppActive() override;
};
