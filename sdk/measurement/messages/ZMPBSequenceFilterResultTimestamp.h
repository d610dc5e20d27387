// The "SequenceFilterResultTimestamp" message class: one sequence filter's evaluation times.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSequenceFilterResultTimestamp final
    : public ZMPBMessage<ZMPBSequenceFilterResultTimestamp, kZMPBSequenceFilterResultTimestampDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    filter_id = 0,
    eval_timestamps = 1,
  };
};
