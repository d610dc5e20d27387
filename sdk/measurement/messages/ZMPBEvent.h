// The "Event" message class: one logged event, also the stored form of a raw event.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEvent final : public ZMPBMessage<ZMPBEvent, kZMPBEventDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    params = 0,
    name = 1,
    timestamp_millis = 2,
    previous_timestamp_millis = 3,
    field_5 = 4,
  };
};
