// The "CorePlatformServiceEntry" message class: one core platform service.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBCorePlatformServiceEntry final : public ZMPBMessage<ZMPBCorePlatformServiceEntry, kZMPBCorePlatformServiceEntryDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
