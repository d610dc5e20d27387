// The "AudienceLeafFilterResult" message class: the evaluation result of one audience, as it goes into a bundle.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAudienceLeafFilterResult final
    : public ZMPBMessage<ZMPBAudienceLeafFilterResult, kZMPBAudienceLeafFilterResultDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    audience_id = 0,
    current_data = 1,
    previous_data = 2,
    new_audience = 3,
  };
};
