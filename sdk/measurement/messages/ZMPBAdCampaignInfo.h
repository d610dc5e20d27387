// The "AdCampaignInfo" message class: ad campaign details carried in a bundle (never filled).
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAdCampaignInfo final : public ZMPBMessage<ZMPBAdCampaignInfo, kZMPBAdCampaignInfoDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;

  // Slot index of each field, for the typed accessors.
  enum Slot : int32_t {
    field_1 = 0,
    field_2 = 1,
    field_3 = 2,
    field_4 = 3,
    field_5 = 4,
    field_6 = 5,
    field_7 = 6,
    field_8 = 7,
  };
};
