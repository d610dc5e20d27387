// The "PsmSetting" message class: the settings of privacy-safe matching.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBPsmSetting final : public ZMPBMessage<ZMPBPsmSetting, kZMPBPsmSettingDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
