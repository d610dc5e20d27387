// The "PropertyFilter" message class: an audience's condition on a user property.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBPropertyFilter final : public ZMPBMessage<ZMPBPropertyFilter, kZMPBPropertyFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    filter_id = 0,
    property_name = 1,
    filter = 2,
    dynamic = 3,
    sequence = 4,
    session_scoped = 5,
  };
};
