// The "OgtActivity" message class: one activity of an event-editing program.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBOgtActivity final : public ZMPBMessage<ZMPBOgtActivity, kZMPBOgtActivityDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    name = 0,
    data = 1,
  };
};
