// The asset conveniences over the photo library's own calls.
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "platform/foundation/PathUtil.h"
#include "platform/photos/PHAsset.h"

// Answers questions about a library asset from its own properties and fetches assets by
// identifier. The photo and video tests compare the media type. The high frame rate and timelapse
// tests first require a video, then mask one bit of the subtypes. The extension is cut from the
// name that fn reads.
bool isImage(const PHAsset& asset) { return asset.mediaType() == PHAssetMediaTypeImage; }

std::string fn(const PHAsset& asset) { return asset.valueForKey("filename").stringValue(); }

std::string originalFilenameExtention(const PHAsset& asset) { return PathUtil::pathExtension(fn(asset)); }

std::vector<std::shared_ptr<PHAsset>> assetsForLocalIdentifiers(const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return {};
  auto result = PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr);
  // A fetch without a result gives an empty list, so callers need no null check.
  if (!result) return {};
  return result->objects();
}

bool pkassetsPickerIsPhoto(const PHAsset& asset) { return asset.mediaType() == PHAssetMediaTypeImage; }

bool pkassetsPickerIsVideo(const PHAsset& asset) { return asset.mediaType() == PHAssetMediaTypeVideo; }

bool pkassetsPickerIsHighFrameRateVideo(const PHAsset& asset) {
  // Subtypes are bit flags that can be combined, so the bit is masked, not compared for equality.
  return pkassetsPickerIsVideo(asset) && (asset.mediaSubtypes() & PHAssetMediaSubtypeVideoHighFrameRate) != 0;
}

bool pkassetsPickerIsTimelapseVideo(const PHAsset& asset) {
  return pkassetsPickerIsVideo(asset) && (asset.mediaSubtypes() & PHAssetMediaSubtypeVideoTimelapse) != 0;
}
