// The "ResultData" message class: the filter results of one audience, also stored.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBResultData final : public ZMPBMessage<ZMPBResultData, kZMPBResultDataDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    status = 0,
    results = 1,
    dynamic_filter_timestamps = 2,
    sequence_filter_timestamps = 3,
  };
};
