// The "Audience" message class: one audience definition with its property and event filters.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAudience final : public ZMPBMessage<ZMPBAudience, kZMPBAudienceDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    audience_id = 0,
    property_filters = 1,
    event_filters = 2,
    field_4 = 3,
    field_5 = 4,
  };
};
