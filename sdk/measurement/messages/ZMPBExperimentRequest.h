// The "ExperimentRequest" message class: the experiment fetch request.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBExperimentRequest final : public ZMPBMessage<ZMPBExperimentRequest, kZMPBExperimentRequestDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
