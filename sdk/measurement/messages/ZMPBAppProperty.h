// The "AppProperty" message class: description of the app in an experiment request.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAppProperty final : public ZMPBMessage<ZMPBAppProperty, kZMPBAppPropertyDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    platform = 0,
    field_2 = 1,
    field_3 = 2,
    language = 3,
    bundle_id = 4,
    from_app_store = 5,
    sdk_version = 6,
  };
};
