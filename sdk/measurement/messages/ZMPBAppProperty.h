// The "AppProperty" message class: description of the app in an experiment request.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAppProperty final : public ZMPBMessage<ZMPBAppProperty, kZMPBAppPropertyDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
