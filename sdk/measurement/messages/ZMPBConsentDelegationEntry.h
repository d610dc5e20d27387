// The "ConsentDelegationEntry" message class: a consent type delegated to another.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBConsentDelegationEntry final
    : public ZMPBMessage<ZMPBConsentDelegationEntry, kZMPBConsentDelegationEntryDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    consent_type = 0,
    delegate_consent_type = 1,
  };
};
