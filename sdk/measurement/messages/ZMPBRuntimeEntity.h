// The "RuntimeEntity" message class: one entity of an event-editing program (literal or statement).
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBRuntimeEntity final : public ZMPBMessage<ZMPBRuntimeEntity, kZMPBRuntimeEntityDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
