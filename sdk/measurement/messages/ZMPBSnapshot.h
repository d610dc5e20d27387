// The "Snapshot" message class: one SDK's experiment snapshot, also stored.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSnapshot final : public ZMPBMessage<ZMPBSnapshot, kZMPBSnapshotDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    sdk_name = 0,
    experiments = 1,
  };
};
