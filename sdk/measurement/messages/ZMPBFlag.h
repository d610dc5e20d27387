// The "Flag" message class: one experiment flag.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBFlag final : public ZMPBMessage<ZMPBFlag, kZMPBFlagDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
