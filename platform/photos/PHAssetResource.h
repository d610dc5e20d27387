// The files behind an asset: its original and, once edited, the rendered version and adjustment data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/photos/PhotosTypes.h"

// Describes one file of an asset by its type, content type and name, together with the identifier
// of the asset it belongs to. assetResourcesForAsset builds the descriptions, which have no
// setters and hold no path or data.
class PHAsset;

class PHAssetResource {
 public:
  PHAssetResource(PHAssetResourceType type, std::string assetLocalIdentifier, std::string uniformTypeIdentifier,
                  std::string originalFilename)
      : type_(type), assetLocalIdentifier_(std::move(assetLocalIdentifier)),
        uniformTypeIdentifier_(std::move(uniformTypeIdentifier)), originalFilename_(std::move(originalFilename)) {}

  // The original resource first.
  static std::vector<std::shared_ptr<PHAssetResource>> assetResourcesForAsset(const std::shared_ptr<PHAsset>& asset);

  PHAssetResourceType type() const { return type_; }
  // The same for all resources of one asset, so it can't tell them apart; type does that.
  const std::string& assetLocalIdentifier() const { return assetLocalIdentifier_; }
  const std::string& uniformTypeIdentifier() const { return uniformTypeIdentifier_; }
  // Only the original's entry carries the name from the asset's record; rendered and adjustment
  // entries have fixed names.
  const std::string& originalFilename() const { return originalFilename_; }

 private:
  PHAssetResourceType type_;
  std::string assetLocalIdentifier_;
  std::string uniformTypeIdentifier_;
  std::string originalFilename_;
};
