// Options of video requests: version, delivery, network access and progress.
#pragma once

#include "platform/photos/PHImageRequestOptions.h"

// Plain holder for a video request's settings, where each setter overwrites one field unchecked
// and independently of the others, so they can be set in any order.
class PHVideoRequestOptions {
 public:
  PHVideoRequestOptionsVersion version() const { return version_; }
  void setVersion(PHVideoRequestOptionsVersion version) { version_ = version; }
  PHVideoRequestOptionsDeliveryMode deliveryMode() const { return deliveryMode_; }
  void setDeliveryMode(PHVideoRequestOptionsDeliveryMode mode) { deliveryMode_ = mode; }
  bool isNetworkAccessAllowed() const { return networkAccessAllowed_; }
  void setNetworkAccessAllowed(bool allowed) { networkAccessAllowed_ = allowed; }
  // The reference is to the member itself: copy it to keep the handler beyond a later
  // setProgressHandler or this object's lifetime.
  const PHAssetVideoProgressHandler& progressHandler() const { return progressHandler_; }
  void setProgressHandler(PHAssetVideoProgressHandler handler) { progressHandler_ = std::move(handler); }

 private:
  PHVideoRequestOptionsVersion version_ = PHVideoRequestOptionsVersionCurrent;
  PHVideoRequestOptionsDeliveryMode deliveryMode_ = PHVideoRequestOptionsDeliveryModeAutomatic;
  // Network access stays off until a caller opts in.
  bool networkAccessAllowed_ = false;
  PHAssetVideoProgressHandler progressHandler_;
};
