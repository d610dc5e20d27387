// The "ConsentDefaultEntry" message class: a default consent value for one consent type.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBConsentDefaultEntry final : public ZMPBMessage<ZMPBConsentDefaultEntry, kZMPBConsentDefaultEntryDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
