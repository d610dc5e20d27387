// The "MeasurementBundle" message class: one upload unit: device, app and consent description plus events.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBMeasurementBundle final : public ZMPBMessage<ZMPBMeasurementBundle, kZMPBMeasurementBundleDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
