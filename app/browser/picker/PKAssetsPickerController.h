// The photo-library browser: chooses from the authorization which screen fills it (permission
// explanation, access denied, empty library, or the album list and grid in a split view), owns the
// ordered selection and announces each change of it, and supplies the grid-to-pager zoom.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/photos/PhotosTypes.h"
#include "platform/uikit/UINavigationControllerDelegate.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UIViewController.h"

// Holds the settings, the selection and the screen switching that the album, grid and message
// screens share through the picker. The delegate, fetch options and flags are best set before the
// view loads, since the setters only store and rebuild nothing. Loading enters at
// checkAuthorizationStatus, which ends in one of the four show methods; requestAuthorizationStatus
// and checkAssetsCount join the same path later. Selection edits, including selectAsset and
// deselectAsset, end in the private selectedAssetsDidChange, which relies on the split view to
// find the Done buttons.
class PHAsset;
class PHFetchOptions;
class PHImageRequestOptions;
class PKAssetsPickerControllerDelegate;
class UINavigationController;
class UIView;

// Posted with the address of the selection vector as its object, so an observer that needs the
// list later should copy it.
inline constexpr const char* PKAssetsPickerSelectedAssetsDidChangeNotification =
    "PKAssetsPickerSelectedAssetsDidChangeNotification";
// Posted with the asset itself as object, after the selection already contains it.
inline constexpr const char* PKAssetsPickerDidSelectAssetNotification = "PKAssetsPickerDidSelectAssetNotification";
// Posted with the asset passed to deselectAsset, after its entry has left the selection; removal
// by index does not post it.
inline constexpr const char* PKAssetsPickerDidDeselectAssetNotification = "PKAssetsPickerDidDeselectAssetNotification";

class PKAssetsPickerController : public UIViewController,
                                 public UISplitViewControllerDelegate,
                                 public UINavigationControllerDelegate {
 public:
  PKAssetsPickerController();
  ~PKAssetsPickerController() override;

  // Locks the weak reference, so the result is null once the delegate is gone; callers test it on
  // each use.
  std::shared_ptr<PKAssetsPickerControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PKAssetsPickerControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  // The selection in the order of selection. Change it only through the operations below.
  const std::vector<std::shared_ptr<PHAsset>>& selectedAssets() const { return selectedAssets_; }
  PHAssetCollectionSubtype defaultAssetCollection() const { return defaultAssetCollection_; }
  void setDefaultAssetCollection(PHAssetCollectionSubtype subtype) { defaultAssetCollection_ = subtype; }
  const std::shared_ptr<PHFetchOptions>& assetCollectionFetchOptions() const { return assetCollectionFetchOptions_; }
  void setAssetCollectionFetchOptions(std::shared_ptr<PHFetchOptions> o) {
    assetCollectionFetchOptions_ = std::move(o);
  }
  const std::shared_ptr<PHFetchOptions>& assetsFetchOptions() const { return assetsFetchOptions_; }
  void setAssetsFetchOptions(std::shared_ptr<PHFetchOptions> o) { assetsFetchOptions_ = std::move(o); }
  bool showsCancelButton() const { return showsCancelButton_; }
  void setShowsCancelButton(bool s) { showsCancelButton_ = s; }
  bool showsEmptyAlbums() const { return showsEmptyAlbums_; }
  void setShowsEmptyAlbums(bool s) { showsEmptyAlbums_ = s; }
  bool showsNumberOfAssets() const { return showsNumberOfAssets_; }
  void setShowsNumberOfAssets(bool s) { showsNumberOfAssets_ = s; }
  bool alwaysEnableDoneButton() const { return alwaysEnableDoneButton_; }
  // Takes effect at the next selection change, when the buttons are set again.
  void setAlwaysEnableDoneButton(bool a) { alwaysEnableDoneButton_ = a; }
  bool shouldCollapseDetailViewController() const { return shouldCollapseDetailViewController_; }
  void setShouldCollapseDetailViewController(bool s) { shouldCollapseDetailViewController_ = s; }
  CGSize assetCollectionThumbnailSize() const { return assetCollectionThumbnailSize_; }
  void setAssetCollectionThumbnailSize(CGSize s) { assetCollectionThumbnailSize_ = s; }
  const std::shared_ptr<PHImageRequestOptions>& thumbnailRequestOptions() const { return thumbnailRequestOptions_; }
  // Replaces the options that the constructor made.
  void setThumbnailRequestOptions(std::shared_ptr<PHImageRequestOptions> o) { thumbnailRequestOptions_ = std::move(o); }
  // The first child controller when it is the split view (browsing), else null.
  std::shared_ptr<UISplitViewController> childSplitViewController() const;

  // Indexed changes of the selection; each is announced.
  size_t countOfSelectedAssets() const { return selectedAssets_.size(); }
  // An index out of range throws std::out_of_range, unlike the editing operations below, which
  // clamp or ignore it.
  std::shared_ptr<PHAsset> objectInSelectedAssetsAtIndex(size_t index) const { return selectedAssets_.at(index); }
  void insertObjectInSelectedAssetsAtIndex(const std::shared_ptr<PHAsset>& asset, size_t index);
  void removeObjectFromSelectedAssetsAtIndex(size_t index);
  void replaceObjectInSelectedAssetsAtIndexWithObject(size_t index, const std::shared_ptr<PHAsset>& asset);
  void selectAsset(const std::shared_ptr<PHAsset>& asset);
  // An asset that is not selected is ignored: no change, no notification.
  void deselectAsset(const std::shared_ptr<PHAsset>& asset);

  // "3 Items Selected", "1 Photo Selected", ...; nullopt for an empty selection.
  std::optional<std::string> selectedAssetsString() const;
  // The point size in pixels of the main screen.
  static CGSize imageSizeForContainerSize(CGSize size);
  // Passes the selection to the delegate as it stands, even when it is empty.
  void finishPickingAssets();
  // Lets the delegate take over the cancel before closing the picker.
  void dismiss();

  // The screens.
  void checkAuthorizationStatus();
  // Returns at once; the screen changes later, when the answer reaches the main queue.
  void requestAuthorizationStatus();
  // Goes straight to the library without looking at the authorization, so call it once access is
  // settled. It can be repeated, as each run replaces the current screen.
  void checkAssetsCount();
  void showRequestAccess();
  void showAccessDenied();
  void showNoAssets();
  void showAssetCollectionViewController();

  void viewDidLoad() override;
  UIViewController* childViewControllerForStatusBarStyle() const override;
  UIViewController* childViewControllerForStatusBarHidden() const override;
  bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(UISplitViewController* svc,
                                                                                   UIViewController* secondary,
                                                                                   UIViewController* primary) override;
  std::shared_ptr<UIViewControllerAnimatedTransitioning>
  navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
      UINavigationController* nav, UINavigationControllerOperation operation, UIViewController* from,
      UIViewController* to) override;

 private:
  void initThumbnailRequestOptions();
  void setupEmptyViewController();
  void setupSplitViewController();
  void removeChildViewController();
  // Expects the previous child to be gone already; it only adds.
  void setupChildViewController(const std::shared_ptr<UIViewController>& child);
  void showAuxiliaryView(const std::shared_ptr<UIView>& view);
  std::shared_ptr<UIViewController> emptyViewController() const;
  std::shared_ptr<UINavigationController> emptyNavigationController() const;
  void setupButtonInViewController(UIViewController& viewController);
  // Must follow every edit of the vector, or the buttons and observers keep the old state.
  void selectedAssetsDidChange();
  void toggleDoneButton();

  // Weak, so the picker does not keep its delegate alive.
  std::weak_ptr<PKAssetsPickerControllerDelegate> delegate_;
  // Entries must not be null, because deselectAsset and selectedAssetsString dereference them
  // without a check; selectAsset filters null out.
  std::vector<std::shared_ptr<PHAsset>> selectedAssets_;
  PHAssetCollectionSubtype defaultAssetCollection_ = PHAssetCollectionSubtypeAny;
  std::shared_ptr<PHFetchOptions> assetCollectionFetchOptions_;
  // Null until set, and then passed to the fetch as it is.
  std::shared_ptr<PHFetchOptions> assetsFetchOptions_;
  // Switched off by the picker itself when a message screen gets its menu button.
  bool showsCancelButton_ = true;
  bool showsEmptyAlbums_ = false;
  bool showsNumberOfAssets_ = true;
  bool alwaysEnableDoneButton_ = false;
  // True by default, so that a narrow screen starts with the albums and not the empty detail.
  bool shouldCollapseDetailViewController_ = true;
  // In points; imageSizeForContainerSize turns such a size into pixels.
  CGSize assetCollectionThumbnailSize_{70, 70};
  std::shared_ptr<PHImageRequestOptions> thumbnailRequestOptions_;
  // True from the end of viewDidLoad until destruction. While false, selection edits still take
  // effect, but the buttons are not refreshed.
  bool observingSelection_ = false;
};

// The picker that contains a controller's split view controller, or null.
PKAssetsPickerController* pkassetsPickerOf(const UIViewController& viewController);
