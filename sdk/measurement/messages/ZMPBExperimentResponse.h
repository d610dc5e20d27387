// The "ExperimentResponse" message class: the experiment fetch response.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBExperimentResponse final : public ZMPBMessage<ZMPBExperimentResponse, kZMPBExperimentResponseDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
