// What an editor starts from: the asset's current full-size file with its facts and adjustment data.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PhotosTypes.h"

class AVAsset;
class PHAdjustmentData;

class PHContentEditingInput {
 public:
  PHAssetMediaType mediaType() const { return mediaType_; }
  PHAssetMediaSubtype mediaSubtypes() const { return mediaSubtypes_; }
  std::optional<Date> creationDate() const { return creationDate_; }
  std::shared_ptr<CLLocation> location() const { return location_; }
  const std::string& uniformTypeIdentifier() const { return uniformTypeIdentifier_; }
  // The path of the full-size image (photos); empty for videos.
  const std::string& fullSizeImageURL() const { return fullSizeImageURL_; }
  int fullSizeImageOrientation() const { return fullSizeImageOrientation_; }
  // The movie to edit (videos); nullptr for photos.
  std::shared_ptr<AVAsset> audiovisualAsset() const { return audiovisualAsset_; }
  // The asset's current adjustment data when the editor said it can handle it, else nullptr.
  std::shared_ptr<PHAdjustmentData> adjustmentData() const { return adjustmentData_; }

  // The asset the input belongs to and the folder where outputs stage their files.
  const std::string& assetLocalIdentifier() const { return assetLocalIdentifier_; }
  const std::string& stagingFolder() const { return stagingFolder_; }

 private:
  friend class PHAsset;
  PHAssetMediaType mediaType_ = PHAssetMediaTypeUnknown;
  PHAssetMediaSubtype mediaSubtypes_ = 0;
  std::optional<Date> creationDate_;
  std::shared_ptr<CLLocation> location_;
  std::string uniformTypeIdentifier_;
  std::string fullSizeImageURL_;
  int fullSizeImageOrientation_ = 1;
  std::shared_ptr<AVAsset> audiovisualAsset_;
  std::shared_ptr<PHAdjustmentData> adjustmentData_;
  std::string assetLocalIdentifier_;
  std::string stagingFolder_;
};
