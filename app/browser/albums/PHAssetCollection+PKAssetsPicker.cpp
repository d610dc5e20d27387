// Album helpers.
#include "app/browser/albums/PHAssetCollection+PKAssetsPicker.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"

// Derives an album's type from its subtype number and counts an album's assets through a fetch:
// subtype 101 gives an ordinary album, 209 a smart one, and a null fetch result counts as zero.
PHAssetCollectionType ctassetPickerAssetCollectionTypeOfSubtype(PHAssetCollectionSubtype subtype) {
  return subtype < 200 ? PHAssetCollectionTypeAlbum : PHAssetCollectionTypeSmartAlbum;
}

size_t ctassetPikcerCountOfAssetsFetchedWithOptions(const std::shared_ptr<PHAssetCollection>& assetCollection,
                                                    const std::shared_ptr<PHFetchOptions>& options) {
  auto result = PHAsset::fetchAssetsInAssetCollection(assetCollection, options);
  return result ? result->count() : 0;
}
