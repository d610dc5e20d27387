// The "AdCampaignInfo" message class: ad campaign details carried in a bundle (never filled).
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBAdCampaignInfo final : public ZMPBMessage<ZMPBAdCampaignInfo, kZMPBAdCampaignInfoDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
