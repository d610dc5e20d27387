// Options of a request for an asset's content-editing input.
#pragma once

#include <functional>
#include <memory>

class PHAdjustmentData;

class PHContentEditingInputRequestOptions {
 public:
  bool isNetworkAccessAllowed() const { return networkAccessAllowed_; }
  void setNetworkAccessAllowed(bool allowed) { networkAccessAllowed_ = allowed; }
  // Asked whether the editor understands the asset's current adjustment data.
  std::function<bool(const std::shared_ptr<PHAdjustmentData>&)> canHandleAdjustmentData;
  std::function<void(double progress, bool* stop)> progressHandler;

 private:
  bool networkAccessAllowed_ = false;
};
