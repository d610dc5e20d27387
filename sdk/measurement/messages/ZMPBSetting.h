// The "Setting" message class: one named setting of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSetting final : public ZMPBMessage<ZMPBSetting, kZMPBSettingDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    name = 0,
    value = 1,
  };
};
