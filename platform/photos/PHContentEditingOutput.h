// The result of an edit: the file the editor writes the rendered content to, and its adjustment data.
#pragma once

#include <memory>
#include <string>

#include "platform/photos/PhotosTypes.h"

class PHAdjustmentData;
class PHContentEditingInput;

class PHContentEditingOutput {
 public:
  // initWithContentEditingInput: a fresh rendered-content path in the library's staging folder,
  // ".JPG" for photos and ".MOV" for videos.
  explicit PHContentEditingOutput(const std::shared_ptr<PHContentEditingInput>& input);
  static std::shared_ptr<PHContentEditingOutput>
  initWithContentEditingInput(const std::shared_ptr<PHContentEditingInput>& input) {
    return std::make_shared<PHContentEditingOutput>(input);
  }
  const std::string& renderedContentURL() const { return renderedContentURL_; }
  const std::shared_ptr<PHAdjustmentData>& adjustmentData() const { return adjustmentData_; }
  void setAdjustmentData(std::shared_ptr<PHAdjustmentData> data) { adjustmentData_ = std::move(data); }
  const std::string& assetLocalIdentifier() const { return assetLocalIdentifier_; }
  PHAssetMediaType mediaType() const { return mediaType_; }

 private:
  std::string renderedContentURL_;
  std::shared_ptr<PHAdjustmentData> adjustmentData_;
  std::string assetLocalIdentifier_;
  PHAssetMediaType mediaType_ = PHAssetMediaTypeUnknown;
};
