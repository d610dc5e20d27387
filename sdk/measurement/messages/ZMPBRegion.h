// The "Region" message class: a region of a data control.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBRegion final : public ZMPBMessage<ZMPBRegion, kZMPBRegionDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    field_1 = 0,
    field_2 = 1,
  };
};
