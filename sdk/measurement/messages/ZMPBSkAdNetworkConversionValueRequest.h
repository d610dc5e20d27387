// The "SkAdNetworkConversionValueRequest" message class: the conversion-value fetch request.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSkAdNetworkConversionValueRequest final : public ZMPBMessage<ZMPBSkAdNetworkConversionValueRequest, kZMPBSkAdNetworkConversionValueRequestDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
