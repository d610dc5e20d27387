// The "EventFilter" message class: an audience's condition on an event.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEventFilter final : public ZMPBMessage<ZMPBEventFilter, kZMPBEventFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
