// The "ResultData" message class: the filter results of one audience, also stored.
#pragma once

#include "sdk/measurement/messages/ZMPBMessage.h"

class ZMPBResultData final : public ZMPBMessage<ZMPBResultData, kZMPBResultDataDescriptor> {
 public:
  using ZMPBMessage::ZMPBMessage;
};
