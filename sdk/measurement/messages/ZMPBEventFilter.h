// The "EventFilter" message class: an audience's condition on an event.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEventFilter final : public ZMPBMessage<ZMPBEventFilter, kZMPBEventFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    filter_id = 0,
    event_name = 1,
    filters = 2,
    field_4 = 3,
    event_count_filter = 4,
    dynamic = 5,
    sequence = 6,
    session_scoped = 7,
  };
};
