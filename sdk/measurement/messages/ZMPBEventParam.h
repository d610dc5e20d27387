// The "EventParam" message class: one event parameter (an array value nests parameters).
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEventParam final : public ZMPBMessage<ZMPBEventParam, kZMPBEventParamDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    name = 0,
    string_value = 1,
    int_value = 2,
    field_4 = 3,
    double_value = 4,
    param_value = 5,
  };
};
