// The "SdkResponse" message class: one SDK's experiment status and snapshot.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSdkResponse final : public ZMPBMessage<ZMPBSdkResponse, kZMPBSdkResponseDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    sdk_name = 0,
    status = 1,
    snapshot = 2,
  };
};
