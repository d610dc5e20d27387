// The "MeasurementConfig" message class: the downloaded remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBMeasurementConfig final : public ZMPBMessage<ZMPBMeasurementConfig, kZMPBMeasurementConfigDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
