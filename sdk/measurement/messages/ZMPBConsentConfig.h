// The "ConsentConfig" message class: the consent configuration of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBConsentConfig final : public ZMPBMessage<ZMPBConsentConfig, kZMPBConsentConfigDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    defaults = 0,
    delegations = 1,
    core_platform_services = 2,
    field_4 = 3,
    enforced_defaults = 4,
  };
};
