// The "ConsentDefaultEntry" message class: a default consent value for one consent type.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBConsentDefaultEntry final : public ZMPBMessage<ZMPBConsentDefaultEntry, kZMPBConsentDefaultEntryDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    consent_type = 0,
    consent_value = 1,
  };
};
