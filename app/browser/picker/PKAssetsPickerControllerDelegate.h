// What the picker tells its host and asks of it. Only didFinishPickingAssets is required; an
// optional question left unanswered (nullopt) takes the default the browser documents.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"

// Declares the callbacks through which a picker reports to its host and asks it for decisions. The
// finish call is the one pure virtual member; the rest have bodies, so a host overrides just what
// it cares about. Those bodies either do nothing or return the "no answer" value of their type:
// false, null or nullopt. The picker comes as a raw pointer that identifies the caller, while
// assets come as shared pointers that a host can copy to keep them.
class PHAsset;
class PHAssetCollection;
class PKAssetsPickerController;
class UICollectionViewLayout;
class UITraitCollection;

class PKAssetsPickerControllerDelegate {
 public:
  // Virtual, so that an implementer deleted through a pointer to this interface is destroyed
  // completely.
  virtual ~PKAssetsPickerControllerDelegate() = default;

  virtual void assetsPickerControllerDidFinishPickingAssets(PKAssetsPickerController* picker,
                                                            const std::vector<std::shared_ptr<PHAsset>>& assets) = 0;
  // Returns false when not implemented (the picker then dismisses itself).
  virtual bool assetsPickerControllerDidCancel(PKAssetsPickerController* picker) {
    (void)picker;
    // An override that deals with the cancel itself has to return true, because false hands the
    // dismissal back to the picker.
    return false;
  }
  // Null: the grid's own layout.
  virtual std::shared_ptr<UICollectionViewLayout>
  assetsPickerControllerCollectionViewLayoutForContentSizeTraitCollection(
      PKAssetsPickerController* picker, CGSize contentSize, const std::shared_ptr<UITraitCollection>& traits) {
    (void)picker;
    (void)contentSize;
    (void)traits;
    return nullptr;
  }
  virtual std::optional<bool> assetsPickerControllerShouldScrollToBottomForAssetCollection(
      PKAssetsPickerController* picker, const std::shared_ptr<PHAssetCollection>& assetCollection) {
    (void)picker;
    (void)assetCollection;
    // nullopt and false differ here: false is a definite "no" from the host, nullopt leaves the
    // choice to the picker. The same holds for the other optional questions below.
    return std::nullopt;
  }
  virtual std::optional<bool> assetsPickerControllerShouldEnableAsset(PKAssetsPickerController* picker,
                                                                      const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
    return std::nullopt;
  }
  virtual std::optional<bool> assetsPickerControllerShouldSelectAsset(PKAssetsPickerController* picker,
                                                                      const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
    return std::nullopt;
  }
  // A notification without a result: the host cannot veto here, only in the matching "should"
  // question.
  virtual void assetsPickerControllerDidSelectAsset(PKAssetsPickerController* picker,
                                                    const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
  }
  virtual std::optional<bool> assetsPickerControllerShouldDeselectAsset(PKAssetsPickerController* picker,
                                                                        const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
    return std::nullopt;
  }
  virtual void assetsPickerControllerDidDeselectAsset(PKAssetsPickerController* picker,
                                                      const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
  }
  virtual std::optional<bool> assetsPickerControllerShouldHighlightAsset(PKAssetsPickerController* picker,
                                                                         const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
    return std::nullopt;
  }
  virtual void assetsPickerControllerDidHighlightAsset(PKAssetsPickerController* picker,
                                                       const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
  }
  virtual void assetsPickerControllerDidUnhighlightAsset(PKAssetsPickerController* picker,
                                                         const std::shared_ptr<PHAsset>& asset) {
    (void)picker;
    (void)asset;
  }
};
