// Asset resources from the asset's index record.
#include "platform/photos/PHAssetResource.h"

#include "platform/foundation/PathUtil.h"
#include "platform/photos/PHAsset.h"

// Derives the list of resources from the asset's record alone, without opening any file. A null
// asset gives an empty list, an unedited asset one entry, and an edited one three: original,
// rendered version and adjustment data.
std::vector<std::shared_ptr<PHAssetResource>>
PHAssetResource::assetResourcesForAsset(const std::shared_ptr<PHAsset>& asset) {
  std::vector<std::shared_ptr<PHAssetResource>> resources;
  if (!asset) return resources;
  const PhotoAssetRecord& r = asset->record();
  bool video = r.mediaType == PHAssetMediaTypeVideo;
  resources.push_back(std::make_shared<PHAssetResource>(video ? PHAssetResourceTypeVideo : PHAssetResourceTypePhoto,
                                                        r.localIdentifier, r.uniformTypeIdentifier,
                                                        r.originalFilename));
  // A rendered path is what marks an asset as edited.
  if (!r.renderedPath.empty()) {
    // The rendered file is listed under a fixed name that keeps only its extension, so a path
    // ending in .JPG gives FullSizeRender.JPG.
    std::string ext = PathUtil::pathExtension(r.renderedPath);
    resources.push_back(
        std::make_shared<PHAssetResource>(video ? PHAssetResourceTypeFullSizeVideo : PHAssetResourceTypeFullSizePhoto,
                                          r.localIdentifier, r.renderedTypeIdentifier, "FullSizeRender." + ext));
    resources.push_back(std::make_shared<PHAssetResource>(PHAssetResourceTypeAdjustmentData, r.localIdentifier,
                                                          "com.apple.property-list", "Adjustments.plist"));
  }
  return resources;
}
