// The "Experiment" message class: one running experiment with its flags.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBExperiment final : public ZMPBMessage<ZMPBExperiment, kZMPBExperimentDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
