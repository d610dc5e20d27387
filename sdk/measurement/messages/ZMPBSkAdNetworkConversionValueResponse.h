// The "SkAdNetworkConversionValueResponse" message class: the conversion-value fetch response.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSkAdNetworkConversionValueResponse final : public ZMPBMessage<ZMPBSkAdNetworkConversionValueResponse, kZMPBSkAdNetworkConversionValueResponseDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
