// The "Experiment" message class: one running experiment with its flags.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBExperiment final : public ZMPBMessage<ZMPBExperiment, kZMPBExperimentDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    experiment_id = 0,
    flags = 1,
  };
};
