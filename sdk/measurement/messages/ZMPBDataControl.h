// The "DataControl" message class: one data control of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBDataControl final : public ZMPBMessage<ZMPBDataControl, kZMPBDataControlDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    name = 0,
    opt_out_regions = 1,
    field_3 = 2,
  };
};
