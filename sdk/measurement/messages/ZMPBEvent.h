// The "Event" message class: one logged event, also the stored form of a raw event.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBEvent final : public ZMPBMessage<ZMPBEvent, kZMPBEventDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
