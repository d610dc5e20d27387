// The "EventParam" message class: one event parameter (an array value nests parameters).
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEventParam final : public ZMPBMessage<ZMPBEventParam, kZMPBEventParamDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
