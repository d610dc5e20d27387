// The "UserAttribute" message class: one user property.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBUserAttribute final : public ZMPBMessage<ZMPBUserAttribute, kZMPBUserAttributeDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    set_timestamp_millis = 0,
    name = 1,
    string_value = 2,
    int_value = 3,
    field_5 = 4,
    double_value = 5,
  };
};
