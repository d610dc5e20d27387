// The "OgtActivities" message class: the activities of an event-editing program.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBOgtActivities final : public ZMPBMessage<ZMPBOgtActivities, kZMPBOgtActivitiesDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    activities = 0,
  };
};
