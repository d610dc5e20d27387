// The "SztmSetting" message class: a settings group of the remote configuration that nothing reads.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSztmSetting final : public ZMPBMessage<ZMPBSztmSetting, kZMPBSztmSettingDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    field_1 = 0,
    field_2 = 1,
    field_3 = 2,
    field_4 = 3,
  };
};
