// The protocol of a target's uploader.
#pragma once

#include "sdk/transport/ZTRLifecycleProtocol.h"
#include "sdk/transport/ZTRTarget.h"

class ZTRUploader : public ZTRLifecycleProtocol {
 public:
  virtual void uploadTarget(ZTRTarget target, ZTRUploadConditions conditions) = 0;
};
