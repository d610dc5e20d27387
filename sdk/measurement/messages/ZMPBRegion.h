// The "Region" message class: a region of a data control.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBRegion final : public ZMPBMessage<ZMPBRegion, kZMPBRegionDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
