// The "Filter" message class: one string or number condition.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBFilter final : public ZMPBMessage<ZMPBFilter, kZMPBFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    string_filter = 0,
    number_filter = 1,
    complement = 2,
    param_name = 3,
  };
};
