// The "ClientProperty" message class: one SDK taking part in experiments.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBClientProperty final : public ZMPBMessage<ZMPBClientProperty, kZMPBClientPropertyDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    name = 0,
    diversion_key = 1,
    version = 2,
    app_id = 3,
    custom_properties = 4,
  };
};
