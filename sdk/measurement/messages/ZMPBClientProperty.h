// The "ClientProperty" message class: one SDK taking part in experiments.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBClientProperty final : public ZMPBMessage<ZMPBClientProperty, kZMPBClientPropertyDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
