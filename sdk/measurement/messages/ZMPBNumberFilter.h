// The "NumberFilter" message class: a number condition.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBNumberFilter final : public ZMPBMessage<ZMPBNumberFilter, kZMPBNumberFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
