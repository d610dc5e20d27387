// Options of image requests: version, delivery, resizing, network access, synchrony and progress.
#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/photos/PhotosTypes.h"

// Progress of a download, 0 to 1, or the error that stopped it; *stop = true cancels the request.
using PHAssetImageProgressHandler = std::function<void(double progress, const std::shared_ptr<Error>& error, bool* stop,
                                                       const Value::Dictionary& info)>;
using PHAssetVideoProgressHandler = PHAssetImageProgressHandler;

class PHImageRequestOptions {
 public:
  PHImageRequestOptionsVersion version() const { return version_; }
  void setVersion(PHImageRequestOptionsVersion version) { version_ = version; }
  PHImageRequestOptionsDeliveryMode deliveryMode() const { return deliveryMode_; }
  void setDeliveryMode(PHImageRequestOptionsDeliveryMode mode) { deliveryMode_ = mode; }
  PHImageRequestOptionsResizeMode resizeMode() const { return resizeMode_; }
  void setResizeMode(PHImageRequestOptionsResizeMode mode) { resizeMode_ = mode; }
  bool isNetworkAccessAllowed() const { return networkAccessAllowed_; }
  void setNetworkAccessAllowed(bool allowed) { networkAccessAllowed_ = allowed; }
  // A synchronous request answers on the caller's thread before it returns, with one result.
  bool isSynchronous() const { return synchronous_; }
  void setSynchronous(bool synchronous) { synchronous_ = synchronous; }
  const PHAssetImageProgressHandler& progressHandler() const { return progressHandler_; }
  void setProgressHandler(PHAssetImageProgressHandler handler) { progressHandler_ = std::move(handler); }

 private:
  PHImageRequestOptionsVersion version_ = PHImageRequestOptionsVersionCurrent;
  PHImageRequestOptionsDeliveryMode deliveryMode_ = PHImageRequestOptionsDeliveryModeOpportunistic;
  PHImageRequestOptionsResizeMode resizeMode_ = PHImageRequestOptionsResizeModeFast;
  bool networkAccessAllowed_ = false;
  bool synchronous_ = false;
  PHAssetImageProgressHandler progressHandler_;
};
