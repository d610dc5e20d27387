// Two small album helpers of the album list.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/photos/PhotosTypes.h"

class PHAssetCollection;
class PHFetchOptions;

// Album (1) for a subtype below 200, smart album (2) otherwise.
PHAssetCollectionType ctassetPickerAssetCollectionTypeOfSubtype(PHAssetCollectionSubtype subtype);
// The number of the album's assets that a fetch with the options finds.
size_t ctassetPikcerCountOfAssetsFetchedWithOptions(const std::shared_ptr<PHAssetCollection>& assetCollection,
                                                    const std::shared_ptr<PHFetchOptions>& options);
