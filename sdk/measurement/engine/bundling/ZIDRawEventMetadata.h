// The metadata record of written raw events: a measurement bundle without events that holds the
// app, device, identifier, consent and user-property state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ZIDEventRoadContext;
class ZIDUserAttribute;
class ZMPBMeasurementBundle;

std::shared_ptr<ZMPBMeasurementBundle>
ZIDCreateRawEventMetadata(ZIDEventRoadContext& context,
                          const std::vector<std::shared_ptr<ZIDUserAttribute>>& userAttributes);
