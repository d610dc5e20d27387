// The "SequenceFilterResultTimestamp" message class: one sequence filter's evaluation times.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSequenceFilterResultTimestamp final : public ZMPBMessage<ZMPBSequenceFilterResultTimestamp, kZMPBSequenceFilterResultTimestampDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
