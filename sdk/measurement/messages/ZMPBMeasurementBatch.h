// The "MeasurementBatch" message class: the upload body.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBMeasurementBatch final : public ZMPBMessage<ZMPBMeasurementBatch, kZMPBMeasurementBatchDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    bundles = 0,
    field_7 = 1,
    field_8 = 2,
    field_9 = 3,
  };
};
