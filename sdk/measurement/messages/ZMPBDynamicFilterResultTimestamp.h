// The "DynamicFilterResultTimestamp" message class: one dynamic filter's evaluation time.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBDynamicFilterResultTimestamp final
    : public ZMPBMessage<ZMPBDynamicFilterResultTimestamp, kZMPBDynamicFilterResultTimestampDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    filter_id = 0,
    eval_timestamp = 1,
  };
};
