// The "UserAttribute" message class: one user property.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBUserAttribute final : public ZMPBMessage<ZMPBUserAttribute, kZMPBUserAttributeDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
