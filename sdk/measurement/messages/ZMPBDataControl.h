// The "DataControl" message class: one data control of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBDataControl final : public ZMPBMessage<ZMPBDataControl, kZMPBDataControlDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
