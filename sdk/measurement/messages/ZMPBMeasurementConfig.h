// The "MeasurementConfig" message class: the downloaded remote configuration.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBMeasurementConfig final : public ZMPBMessage<ZMPBMeasurementConfig, kZMPBMeasurementConfigDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    version = 0,
    zud_app_id = 1,
    field_3 = 2,
    settings = 3,
    event_config = 4,
    audiences = 5,
    rerer_app_id = 6,
    field_8 = 7,
    dynamic_event_editing = 8,
    data_controls = 9,
    upload_subdomain = 10,
    field_14 = 11,
    consent_config = 12,
    psm_setting = 13,
    sztm_setting = 14,
    field_18 = 15,
  };
};
