// The "SkAdNetworkConversionValueRequest" message class: the conversion-value fetch request.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSkAdNetworkConversionValueRequest final
    : public ZMPBMessage<ZMPBSkAdNetworkConversionValueRequest, kZMPBSkAdNetworkConversionValueRequestDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    sdk_version = 0,
    app_id = 1,
    app_instance_id = 2,
    skan_version = 3,
    evaluation_event_time_millis = 4,
    last_uploaded_event_time_millis = 5,
  };
};
