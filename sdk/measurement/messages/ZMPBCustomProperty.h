// The "CustomProperty" message class: one custom property of an SDK taking part in experiments.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBCustomProperty final : public ZMPBMessage<ZMPBCustomProperty, kZMPBCustomPropertyDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    key = 0,
    value = 1,
  };
};
