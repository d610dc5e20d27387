// The "SkAdNetworkConversionValueResponse" message class: the conversion-value fetch response.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBSkAdNetworkConversionValueResponse final
    : public ZMPBMessage<ZMPBSkAdNetworkConversionValueResponse, kZMPBSkAdNetworkConversionValueResponseDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    status = 0,
    skanm_value = 1,
    fine_value = 2,
    coarse_value = 3,
    lock_window = 4,
    expiration_time_millis = 5,
    event_time_millis = 6,
    update_backoff_millis = 7,
  };
};
