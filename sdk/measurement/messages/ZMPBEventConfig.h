// The "EventConfig" message class: per-event settings of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEventConfig final : public ZMPBMessage<ZMPBEventConfig, kZMPBEventConfigDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
