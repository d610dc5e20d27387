// The "SztmSetting" message class: a settings group of the remote configuration that nothing reads.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSztmSetting final : public ZMPBMessage<ZMPBSztmSetting, kZMPBSztmSettingDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
