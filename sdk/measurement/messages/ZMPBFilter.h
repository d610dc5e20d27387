// The "Filter" message class: one string or number condition.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBFilter final : public ZMPBMessage<ZMPBFilter, kZMPBFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
