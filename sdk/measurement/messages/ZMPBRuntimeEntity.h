// The "RuntimeEntity" message class: one entity of an event-editing program (literal or statement).
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBRuntimeEntity final : public ZMPBMessage<ZMPBRuntimeEntity, kZMPBRuntimeEntityDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    type = 0,
    value = 1,
    statement = 2,
    string_value = 3,
    boolean_value = 4,
    number_value = 5,
  };
};
