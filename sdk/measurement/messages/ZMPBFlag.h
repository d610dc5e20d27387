// The "Flag" message class: one experiment flag.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBFlag final : public ZMPBMessage<ZMPBFlag, kZMPBFlagDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    name = 0,
    int_value = 1,
    string_value = 2,
    double_value = 3,
    bool_value = 4,
  };
};
