// The "Program" message class: one event-editing program.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBProgram final : public ZMPBMessage<ZMPBProgram, kZMPBProgramDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
