// The "OgtActivity" message class: one activity of an event-editing program.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBOgtActivity final : public ZMPBMessage<ZMPBOgtActivity, kZMPBOgtActivityDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
