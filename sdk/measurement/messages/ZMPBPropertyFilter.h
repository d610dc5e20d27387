// The "PropertyFilter" message class: an audience's condition on a user property.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBPropertyFilter final : public ZMPBMessage<ZMPBPropertyFilter, kZMPBPropertyFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
