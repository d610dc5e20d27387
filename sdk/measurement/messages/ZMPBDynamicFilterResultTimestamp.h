// The "DynamicFilterResultTimestamp" message class: one dynamic filter's evaluation time.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBDynamicFilterResultTimestamp final : public ZMPBMessage<ZMPBDynamicFilterResultTimestamp, kZMPBDynamicFilterResultTimestampDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
