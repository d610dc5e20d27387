// The "Setting" message class: one named setting of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSetting final : public ZMPBMessage<ZMPBSetting, kZMPBSettingDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
