// The "CorePlatformServiceEntry" message class: one core platform service.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBCorePlatformServiceEntry final
    : public ZMPBMessage<ZMPBCorePlatformServiceEntry, kZMPBCorePlatformServiceEntryDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    service_name = 0,
    field_2 = 1,
  };
};
