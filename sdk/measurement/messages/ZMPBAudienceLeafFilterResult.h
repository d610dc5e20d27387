// The "AudienceLeafFilterResult" message class: the evaluation result of one audience, as it goes into a bundle.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAudienceLeafFilterResult final : public ZMPBMessage<ZMPBAudienceLeafFilterResult, kZMPBAudienceLeafFilterResultDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
