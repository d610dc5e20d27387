// The "SdkResponse" message class: one SDK's experiment status and snapshot.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSdkResponse final : public ZMPBMessage<ZMPBSdkResponse, kZMPBSdkResponseDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
