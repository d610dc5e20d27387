// The "StringFilter" message class: a string condition.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBStringFilter final : public ZMPBMessage<ZMPBStringFilter, kZMPBStringFilterDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    match_type = 0,
    expression = 1,
    case_sensitive = 2,
    expression_list = 3,
  };
};
