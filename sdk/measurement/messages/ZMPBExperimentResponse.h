// The "ExperimentResponse" message class: the experiment fetch response.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBExperimentResponse final : public ZMPBMessage<ZMPBExperimentResponse, kZMPBExperimentResponseDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    snapshots = 0,
    sdk_responses = 1,
  };
};
