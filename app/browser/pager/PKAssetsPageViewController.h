// The assets of one album one at a time, full screen, with swipe paging. Over the page it fades in
// the metadata overlay; its toolbar starts every metadata action for the asset on screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/place/UIPlacePicker.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibraryChangeObserver.h"
#include "platform/photos/PhotosTypes.h"
#include "platform/uikit/UIPageViewController.h"

class FMFormViewController;
class MetadataTableView;
class PHAsset;
class PKAssetItemViewController;
class UIBarButtonItem;
class UILabel;
class UINavigationController;

class PKAssetsPageViewController : public UIPageViewController,
                                   public UIPageViewControllerDataSource,
                                   public UIPageViewControllerDelegate,
                                   public PHPhotoLibraryChangeObserver,
                                   public UIPlacePickerDelegate {
 public:
  explicit PKAssetsPageViewController(PHFetchResultRef<PHAsset> fetchResult);
  explicit PKAssetsPageViewController(std::vector<std::shared_ptr<PHAsset>> assets);
  ~PKAssetsPageViewController() override;

  const std::vector<std::shared_ptr<PHAsset>>& assets() const { return assets_; }
  const PHFetchResultRef<PHAsset>& fetchResult() const { return fetchResult_; }
  // The asset of the page now shown; null before the first page.
  std::shared_ptr<PHAsset> asset() const;
  // Its index in assets; -1 before the first page.
  long pageIndex() const;
  // Shows that page (ignored outside 0..count-1), then title, toolbar and metadata.
  void setPageIndex(long index);
  bool isStatusBarHidden() const { return statusBarHidden_; }
  bool mapEnabled() const { return mapEnabled_; }
  PHImageRequestID assetRequestID() const { return assetRequestID_; }
  // How many metadata loads this pager has started; a reload shows as a step up.
  uint64_t metadataLoadCount() const { return loadGeneration_; }
  const Value::Dictionary& assetMetadata() const { return assetMetadata_; }
  // The shown photo's bytes, read from its file now (what the share action hands on); empty for a
  // video or when the file cannot be read.
  Data imageData() const;
  long mediaType() const { return mediaType_; }
  const std::shared_ptr<MetadataTableView>& metadataView() const { return metadataView_; }
  const std::shared_ptr<UIBarButtonItem>& mapBtn() const { return mapBtn_; }
  const std::shared_ptr<UILabel>& loadingLabel() const { return loadingLabel_; }
  const std::shared_ptr<UIBarButtonItem>& playButton() const { return playButton_; }
  const std::shared_ptr<UIBarButtonItem>& pauseButton() const { return pauseButton_; }
  const std::shared_ptr<UIPlacePicker>& placePicker() const { return placePicker_; }

  void updateTitle();
  void updateToolbar();
  void setupToolbar();
  void setupLoadingToolbar();
  void loadMetadata(long index);
  void playAsset();
  void pauseAsset();
  void quickEditAsset(const std::shared_ptr<UIBarButtonItem>& sender);
  void editAsset();
  void storeAssetForExport();
  void toggleMetadataDisplay(const std::shared_ptr<UIBarButtonItem>& sender);
  void showMetadata(const std::shared_ptr<UIBarButtonItem>& sender);
  void hideMetadata(const std::shared_ptr<UIBarButtonItem>& sender);
  void showMapDisplay();
  void sharePhoto(const std::shared_ptr<UIBarButtonItem>& sender);
  void toogleControls();
  void fadeInControls(UINavigationController* nav);
  void fadeAwayControls(UINavigationController* nav);
  void fadeNavigationBarIn();
  void toogleBackgroundColor();
  // The title view: the title over the file name (shortened to 20 characters), or the title alone
  // in landscape on a phone.
  static std::shared_ptr<UIView> titleViewForTitleSubtitle(const std::string& title, const std::string& subtitle);
  // "first 20 characters~.extension" for a file name longer than 20 characters.
  static std::string shortenedSubtitle(const std::string& subtitle);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool prefersStatusBarHidden() const override;
  void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator) override;

  std::shared_ptr<UIViewController> pageViewControllerViewControllerBeforeViewController(UIPageViewController* p,
                                                                                         UIViewController* vc) override;
  std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(UIPageViewController* p,
                                                                                        UIViewController* vc) override;
  void pageViewControllerWillTransitionToViewControllers(
      UIPageViewController* p, const std::vector<std::shared_ptr<UIViewController>>& pending) override;
  void pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
      UIPageViewController* p, bool finished, const std::vector<std::shared_ptr<UIViewController>>& previous,
      bool completed) override;

  void photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) override;
  // The map is view-only.
  void placePickerDidSelectPlace(const std::shared_ptr<CLLocation>&) override {}
  void placePickerDidCancel() override {}

 private:
  void wire();
  void setupButtons();
  void corvantisSetup();
  void addNotificationObserver();
  void removeNotificationObserver();
  long indexOfAsset(const PHAsset* asset) const;
  PKAssetItemViewController* currentPage() const;
  std::shared_ptr<UIBarButtonItem> imageItem(const std::string& imageName, const std::string& action);
  void applyLibraryChange(const std::shared_ptr<PHChange>& change);
  void setBackgroundAnimated(bool black);
  void presentForm(const std::shared_ptr<FMFormViewController>& form, const std::string& title);

  std::vector<std::shared_ptr<PHAsset>> assets_;
  PHFetchResultRef<PHAsset> fetchResult_;
  bool statusBarHidden_ = false;
  bool mapEnabled_ = false;
  PHImageRequestID assetRequestID_ = 0;
  Value::Dictionary assetMetadata_;
  long mediaType_ = 0;
  std::shared_ptr<MetadataTableView> metadataView_;
  std::shared_ptr<UIBarButtonItem> mapBtn_;
  std::shared_ptr<UILabel> loadingLabel_;
  std::shared_ptr<UIBarButtonItem> playButton_, pauseButton_;
  std::shared_ptr<UIPlacePicker> placePicker_;
  bool wired_ = false;
  uint64_t loadGeneration_ = 0;
  // Whether the page's metadata has arrived: the Edit item is made enabled only then, also when the
  // view loads after the first load began (the grid sets the page before it pushes the pager).
  bool metadataLoaded_ = false;
};
