// The "ConsentDelegationEntry" message class: a consent type delegated to another.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBConsentDelegationEntry final : public ZMPBMessage<ZMPBConsentDelegationEntry, kZMPBConsentDelegationEntryDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
