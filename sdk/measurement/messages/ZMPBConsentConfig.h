// The "ConsentConfig" message class: the consent configuration of the remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBConsentConfig final : public ZMPBMessage<ZMPBConsentConfig, kZMPBConsentConfigDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
