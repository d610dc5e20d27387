// The "StringFilter" message class: a string condition.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBStringFilter final : public ZMPBMessage<ZMPBStringFilter, kZMPBStringFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
