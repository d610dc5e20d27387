// The "PsmSetting" message class: the settings of privacy-safe matching.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBPsmSetting final : public ZMPBMessage<ZMPBPsmSetting, kZMPBPsmSettingDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    psm_prefix_email = 0,
    psm_prefix_phone = 1,
    psm_signin_delay = 2,
  };
};
