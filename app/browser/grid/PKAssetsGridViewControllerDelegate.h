// What the asset grid tells the album list.
#pragma once

#include <memory>

// An interface through which a grid passes on itself and the album concerned when the library
// changes; the default body is empty, so an implementer need not override it.
class PHAssetCollection;
class PKAssetsGridViewController;

class PKAssetsGridViewControllerDelegate {
 public:
  virtual ~PKAssetsGridViewControllerDelegate() = default;
  virtual void assetsGridViewControllerPhotoLibraryDidChangeForAssetCollection(
      PKAssetsGridViewController* grid, const std::shared_ptr<PHAssetCollection>& assetCollection) {
    (void)grid;
    (void)assetCollection;
  }
};
