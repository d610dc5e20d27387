// The "EventConfig" message class: per-event settings of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEventConfig final : public ZMPBMessage<ZMPBEventConfig, kZMPBEventConfigDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    name = 0,
    blocklisted = 1,
    custom_conversion = 2,
    sampling_rate = 3,
  };
};
