// The "NumberFilter" message class: a number condition.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBNumberFilter final : public ZMPBMessage<ZMPBNumberFilter, kZMPBNumberFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    comparison_type = 0,
    match_as_float = 1,
    comparison_value = 2,
    min_comparison_value = 3,
    max_comparison_value = 4,
  };
};
