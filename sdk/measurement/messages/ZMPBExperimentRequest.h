// The "ExperimentRequest" message class: the experiment fetch request.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBExperimentRequest final : public ZMPBMessage<ZMPBExperimentRequest, kZMPBExperimentRequestDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    app_property = 0,
    client_properties = 1,
  };
};
