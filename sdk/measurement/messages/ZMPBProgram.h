// The "Program" message class: one event-editing program.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBProgram final : public ZMPBMessage<ZMPBProgram, kZMPBProgramDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    instructions = 0,
    ogt_activities = 1,
  };
};
