// The "MeasurementBatch" message class: the upload body.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBMeasurementBatch final : public ZMPBMessage<ZMPBMeasurementBatch, kZMPBMeasurementBatchDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
