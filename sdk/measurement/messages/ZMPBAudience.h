// The "Audience" message class: one audience definition with its property and event filters.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAudience final : public ZMPBMessage<ZMPBAudience, kZMPBAudienceDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
