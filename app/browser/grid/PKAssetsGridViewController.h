// The assets of one album as square thumbnails. In single mode a tap opens the pager at the
// asset; in multiple-selection mode taps select into the picker's selection, each selected cell
// shows its place in the selection, and a toolbar opens the quick actions for all of them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/browser/grid/PKAssetsGridViewControllerDelegate.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibraryChangeObserver.h"
#include "platform/uikit/UICollectionViewController.h"

// Shows one album as a collection view and follows changes in the photo library, as its two base
// classes say. The album arrives through setAssetCollection, its assets are held in fetchResult_,
// and the collection view's callbacks address them by index path. Selection mode is static and
// shared by all grids, while the fetch result, the image manager and the last preheat rectangle
// belong to each grid. The private methods serve thumbnails, layout and library changes, and
// outside code reads the state through accessors.
class PHAsset;
class PHAssetCollection;
class PHCachingImageManager;
class PKAssetsGridViewCell;
class PKAssetsGridViewFooter;
class PKAssetsPickerController;
class PKAssetsPickerNoAssetsView;
class UIBarButtonItem;
class UIGestureRecognizer;

// The same string has to be used to register a cell class and to dequeue it; UICollectionView
// raises an exception for an identifier that was never registered.
inline constexpr const char* PKAssetsGridViewCellIdentifier = "PKAssetsGridViewCellIdentifier";
inline constexpr const char* PKAssetsGridViewFooterIdentifier = "PKAssetsGridViewFooterIdentifier";

class PKAssetsGridViewController : public UICollectionViewController, public PHPhotoLibraryChangeObserver {
 public:
  // Takes neither album nor delegate: both come through the setters afterwards, and until then
  // delegate() gives null.
  PKAssetsGridViewController();
  ~PKAssetsGridViewController() override;

  // Multiple-selection mode: one flag for the whole process, shared by every grid.
  static bool isMultipleSelectionMode();
  static void setMultipleSelectionMode(bool on);

  // Locks the weak pointer at each call, so the result is null when no delegate was set or when it
  // has been destroyed. Callers must test it before use.
  std::shared_ptr<PKAssetsGridViewControllerDelegate> delegate() const { return delegate_.lock(); }
  // Does not keep the delegate alive; some other owner has to hold it for as long as it should
  // hear from the grid.
  void setDelegate(std::weak_ptr<PKAssetsGridViewControllerDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<PHAssetCollection>& assetCollection() const { return assetCollection_; }
  // Stores the pointer and nothing more: fetchResult_, the title and the cells stay as they were
  // until other calls refresh them.
  void setAssetCollection(std::shared_ptr<PHAssetCollection> c) { assetCollection_ = std::move(c); }
  // The class has no field for the picker, so the answer has to be found at each call. The raw
  // pointer gives the caller no ownership.
  PKAssetsPickerController* picker() const;
  // A reference to the field itself, so it shows a new result as soon as the field is replaced.
  // Copy it to go on working with the old one.
  const PHFetchResultRef<PHAsset>& fetchResult() const { return fetchResult_; }
  const std::shared_ptr<PHCachingImageManager>& imageManager() const { return imageManager_; }
  CGRect previousPreheatRect() const { return previousPreheatRect_; }
  const std::shared_ptr<PKAssetsGridViewFooter>& footer() const { return footer_; }
  const std::shared_ptr<PKAssetsPickerNoAssetsView>& noAssetsView() const { return noAssetsView_; }
  bool didLayoutSubviews() const { return didLayoutSubviews_; }

  // The caller gets a share in the asset, which therefore outlives a later replacement of
  // fetchResult_.
  std::shared_ptr<PHAsset> assetAtIndexPath(const NSIndexPath& ip) const;
  void setupAssets();
  void reloadData();
  void updateTitle();
  void updateButton();
  void toggleRightBarButton();
  void enableMultiSelect();
  void disableMultiSelect();
  void clearCellSelections();
  void updateToolbar();
  void quickEditAsset(const std::shared_ptr<UIBarButtonItem>& sender);
  void pushPageViewController(UIGestureRecognizer& recognizer);
  void pushPageViewControllerAtIndex(long index);
  void showNoAssets();
  void hideNoAssets();
  void updateSelectedAssetIndices();
  void updateCachedAssetImages();
  void resetCachedAssetImages();
  // The difference strips between two preheat rectangles (old first).
  static void computeDifferenceBetweenRectAndRect(CGRect oldRect, CGRect newRect,
                                                  const std::function<void(CGRect)>& removedHandler,
                                                  const std::function<void(CGRect)>& addedHandler);

  // UIKit calls this once for a loaded view, the appearance methods at each showing and the layout
  // methods as often as bounds change. Work put in the wrong one is repeated or missed.
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;

  long numberOfSectionsInCollectionView(UICollectionView* cv) override;
  long collectionViewNumberOfItemsInSection(UICollectionView* cv, long section) override;
  std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* cv,
                                                                             const NSIndexPath& ip) override;
  std::shared_ptr<UICollectionReusableView>
  collectionViewViewForSupplementaryElementOfKindAtIndexPath(UICollectionView* cv, const std::string& kind,
                                                             const NSIndexPath& ip) override;
  // UIKit asks this first and calls the matching did-select method only when the answer is true. A
  // selection made in code calls neither, so state kept in those methods has to be updated
  // separately then.
  bool collectionViewShouldSelectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) override;
  void collectionViewDidSelectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) override;
  bool collectionViewShouldDeselectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) override;
  void collectionViewDidDeselectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) override;
  // Comes before the selection callbacks in a touch: after false the cell is neither highlighted
  // nor selected.
  bool collectionViewShouldHighlightItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) override;
  void collectionViewDidHighlightItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) override;
  void collectionViewDidUnhighlightItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) override;
  void scrollViewDidScroll(UIScrollView* s) override;

  // PhotoKit's contract allows this call on a queue other than the main one, so work on views has
  // to be moved to the main queue first.
  void photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) override;

 private:
  void setupToolbar();
  void updateCollectionViewLayout();
  void scrollToBottomIfNeeded();
  // The cell and the asset come by reference, so a handler that may run after this call returns
  // must capture its own pointers and not these references.
  void requestThumbnailForCell(const std::shared_ptr<PKAssetsGridViewCell>& cell, CGSize targetSize,
                               const std::shared_ptr<PHAsset>& asset);
  CGSize thumbnailTargetSizeAtIndexPath(const NSIndexPath& ip);
  void startCachingThumbnailsForIndexPaths(const std::vector<NSIndexPath>& indexPaths);
  void stopCachingThumbnailsForIndexPaths(const std::vector<NSIndexPath>& indexPaths);
  void applyLibraryChange(const std::shared_ptr<PHChange>& change);
  void mirrorSelectionOfAsset(const PHAsset* asset, bool selected);

  std::weak_ptr<PKAssetsGridViewControllerDelegate> delegate_;
  std::shared_ptr<PHAssetCollection> assetCollection_;
  PHFetchResultRef<PHAsset> fetchResult_;
  std::shared_ptr<PHCachingImageManager> imageManager_;
  // Zero before the first preheat, so the first comparison has no old area to release.
  CGRect previousPreheatRect_ = CGRectZero;
  CGRect previousBounds_ = CGRectZero;
  std::shared_ptr<PKAssetsGridViewFooter> footer_;
  std::shared_ptr<PKAssetsPickerNoAssetsView> noAssetsView_;
  // Layout passes can repeat many times while the grid is on screen; the flag starts false so that
  // the first can be told from the rest.
  bool didLayoutSubviews_ = false;
  std::shared_ptr<UIBarButtonItem> captionItem_;
};
