// The album list: the master column of the picker's split view. One row per album with assets,
// in a fixed order of album kinds; a row opens the album's grid as the split view's detail.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/browser/grid/PKAssetsGridViewControllerDelegate.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibraryChangeObserver.h"
#include "platform/photos/PhotosTypes.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

// Declares one controller that serves as the album table's data source and delegate, watches the
// photo library, and is the delegate of the asset grid. Its album data sits at two levels: a list
// of fetch results, each holding a group of collections, and a flat list of collections. Library
// changes can arrive by two routes, from the library itself or from a grid that names a single
// album. Separate flags track whether the default album was shown and whether it was selected.
class PHAsset;
// Forward declarations are enough for these types, because the header uses them only through
// pointers, references and shared_ptr.
class PHAssetCollection;
class PHCachingImageManager;
class PKAssetCollectionViewCell;
class PKAssetsPickerController;

class PKAssetCollectionViewController : public UIViewController,
                                        public PHPhotoLibraryChangeObserver,
                                        public PKAssetsGridViewControllerDelegate,
                                        public UITableViewDelegate,
                                        public UITableViewDataSource {
 public:
  PKAssetCollectionViewController();
  ~PKAssetCollectionViewController() override;

  // The album subtypes in the order they are listed.
  static const std::vector<PHAssetCollectionSubtype>& albumOrder();

  // The side-menu container: target of the menu button.
  std::shared_ptr<UIResponder> delegate() const { return delegate_.lock(); }
  // The responder is held weakly, so this controller does not keep it alive. Once it is gone,
  // delegate() returns null, so callers check the result and hold it while they use it.
  void setDelegate(std::weak_ptr<UIResponder> delegate) { delegate_ = std::move(delegate); }
  // A bare pointer, unlike the shared_ptr getters below it: holding it does not keep the picker
  // alive.
  PKAssetsPickerController* picker() const;
  // Returns a reference to the live member, not a snapshot. A caller that needs the list to stay
  // the same across later updates has to copy it.
  const std::vector<PHFetchResultRef<PHAssetCollection>>& fetchResults() const { return fetchResults_; }
  const std::vector<std::shared_ptr<PHAssetCollection>>& assetCollections() const { return assetCollections_; }
  const std::shared_ptr<PHCachingImageManager>& imageManager() const { return imageManager_; }
  const std::shared_ptr<PHAssetCollection>& defaultAssetCollection() const { return defaultAssetCollection_; }
  bool didShowDefaultAssetCollection() const { return didShowDefaultAssetCollection_; }
  bool didSelectDefaultAssetCollection() const { return didSelectDefaultAssetCollection_; }
  const std::shared_ptr<UITableView>& tableView() const { return tableView_; }

  // The empty optional stands apart from row 0, so test the result before using it as a path.
  std::optional<NSIndexPath> indexPathForAssetCollection(const std::shared_ptr<PHAssetCollection>& collection) const;
  void reloadData();
  void resetTitle();
  void updateButton();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator) override;

  // Photos calls its change observers on a background queue, whereas table views belong to the
  // main one.
  void photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) override;
  // Carries one album, where photoLibraryDidChange carries a PHChange for the library as a whole.
  void assetsGridViewControllerPhotoLibraryDidChangeForAssetCollection(
      PKAssetsGridViewController* grid, const std::shared_ptr<PHAssetCollection>& assetCollection) override;

  long tableViewNumberOfRowsInSection(UITableView* t, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  void tableViewDidSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;

 private:
  void setupViews();
  void setupDefaultAssetCollection();
  void setupFetchResults();
  void updateAssetCollections();
  void showDefaultAssetCollection();
  void selectDefaultAssetCollection();
  void showAssetCollection(const std::shared_ptr<PHAssetCollection>& collection);
  void requestThumbnailsForCell(const std::shared_ptr<PKAssetCollectionViewCell>& cell,
                                const std::shared_ptr<PHAssetCollection>& collection);
  std::vector<std::shared_ptr<PHAsset>>
  posterAssetsFromAssetCollection(const std::shared_ptr<PHAssetCollection>& collection, size_t count) const;
  void applyLibraryChange(const std::shared_ptr<PHChange>& change);

  std::weak_ptr<UIResponder> delegate_;
  // A PHFetchResult does not update itself; after a library change, the newer result comes from
  // the PHChange.
  std::vector<PHFetchResultRef<PHAssetCollection>> fetchResults_;
  std::vector<std::shared_ptr<PHAssetCollection>> assetCollections_;
  std::shared_ptr<PHCachingImageManager> imageManager_;
  std::shared_ptr<PHAssetCollection> defaultAssetCollection_;
  // This flag and the next are independent: showing the default album and selecting its row are
  // recorded separately.
  bool didShowDefaultAssetCollection_ = false;
  bool didSelectDefaultAssetCollection_ = false;
  std::shared_ptr<UITableView> tableView_;
  bool observingLibrary_ = false;
};
