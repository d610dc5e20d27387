// The asset grid.
#include "app/browser/grid/PKAssetsGridViewController.h"

#include <algorithm>
#include <cmath>

#include "app/browser/access/PKAssetsPickerNoAssetsView.h"
#include "app/browser/actions/BrowserActions.h"
#include "app/browser/cells/PKAssetThumbnailView.h"
#include "app/browser/cells/PKAssetsGridViewCell.h"
#include "app/browser/grid/PKAssetsGridViewFooter.h"
#include "app/browser/grid/PKAssetsGridViewLayout.h"
#include "app/browser/pager/PKAssetsPageViewController.h"
#include "app/browser/picker/NSIndexSet+PKAssetsPicker.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "app/browser/picker/PKAssetsPickerControllerDelegate.h"
#include "app/browser/picker/UICollectionView+PKAssetsPicker.h"
#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/save/Operations.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCachingImageManager.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIWindow.h"

namespace {
// Shows the assets of one album in a grid, keeps the cells in step with the picker's selection and
// with the photo library, and preheats thumbnails around the visible area. The fetch result is the
// shared state: the data source, the pager, the selection mirror and the preheating all turn item
// numbers into assets through it. The picker owns the ordered selection, and its notifications
// lead back here to update the cells, numbers and bars. Library changes and saves are handled on
// the main queue. A tap selects or opens the pager, depending on this process-wide flag.
bool gMultipleSelectionMode = false;  // main thread only; outlives every grid
}  // namespace

bool PKAssetsGridViewController::isMultipleSelectionMode() { return gMultipleSelectionMode; }
// Sets the flag alone. The bar button and existing selections stay as they are, so use
// enableMultiSelect or disableMultiSelect on a visible grid.
void PKAssetsGridViewController::setMultipleSelectionMode(bool on) { gMultipleSelectionMode = on; }

PKAssetsGridViewController::PKAssetsGridViewController()
    : UICollectionViewController(std::make_shared<PKAssetsGridViewLayout>()),
      imageManager_(std::make_shared<PHCachingImageManager>()) {
  setExtendedLayoutIncludesOpaqueBars(true);
  // These names must match the action strings given to the bar button items and the long press
  // recognizer elsewhere in this class.
  registerAction("toggleRightBarButton", [this](const std::any&) { toggleRightBarButton(); });
  registerAction("quickEditAsset:", [this](const std::any& sender) {
    // The pointer form of any_cast yields null instead of throwing when the sender holds another
    // type. The match is exact: a shared_ptr to a derived class would not be accepted.
    const auto* item = std::any_cast<std::shared_ptr<UIBarButtonItem>>(&sender);
    quickEditAsset(item ? *item : nullptr);
  });
  registerAction("pushPageViewController:", [this](const std::any& sender) {
    const auto* g = std::any_cast<std::shared_ptr<UIGestureRecognizer>>(&sender);
    if (g && *g) pushPageViewController(**g);
  });
}

// The selection observers capture a raw this, so they must be gone before the object is.
PKAssetsGridViewController::~PKAssetsGridViewController() { NotificationCenter::defaultCenter()->removeObserver(this); }

// Can be null; the methods here test it and fall back to default options, empty text or doing
// nothing.
PKAssetsPickerController* PKAssetsGridViewController::picker() const { return pkassetsPickerOf(*this); }

// ---- life

void PKAssetsGridViewController::viewDidLoad() {
  UICollectionViewController::viewDidLoad();
  auto cv = collectionView();
  // Stays on in both modes. In single mode the tap handler removes the selection itself, while in
  // multiple mode the collection view has to hold several selected items at once.
  cv->setAllowsMultipleSelection(true);
  cv->registerCellClass<PKAssetsGridViewCell>(PKAssetsGridViewCellIdentifier);
  cv->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
      [] { return std::make_shared<PKAssetsGridViewFooter>(); }, UICollectionElementKindSectionFooter,
      PKAssetsGridViewFooterIdentifier);
  cv->setBackgroundColor(UIColor::whiteColor());
  cv->setAlwaysBounceVertical(true);
  setupToolbar();
  if (auto library = PHPhotoLibrary::sharedPhotoLibrary())
    library->registerChangeObserver(sharedAs<PKAssetsGridViewController>());

  auto longPress = std::make_shared<UILongPressGestureRecognizer>(sharedAs<UIResponder>(), "pushPageViewController:");
  cv->addGestureRecognizer(longPress);

  auto center = NotificationCenter::defaultCenter();
  // One selection change can alter both the caption and whether the toolbar shows at all, so the
  // bars are refreshed together.
  center->addObserver(
      this,
      [this](const Notification&) {
        updateTitle();
        updateButton();
        updateToolbar();
      },
      PKAssetsPickerSelectedAssetsDidChangeNotification, nullptr);
  // The notification's object is cast without a type check, so a poster must pass the PHAsset
  // itself. Null is tolerated by mirrorSelectionOfAsset.
  center->addObserver(
      this, [this](const Notification& n) { mirrorSelectionOfAsset(static_cast<const PHAsset*>(n.object), true); },
      PKAssetsPickerDidSelectAssetNotification, nullptr);
  center->addObserver(
      this, [this](const Notification& n) { mirrorSelectionOfAsset(static_cast<const PHAsset*>(n.object), false); },
      PKAssetsPickerDidDeselectAssetNotification, nullptr);
  // A weak reference, because the block queued for the main queue can outlive the grid; removing
  // the observer does not cancel a block already queued.
  std::weak_ptr<PKAssetsGridViewController> weak = sharedAs<PKAssetsGridViewController>();
  center->addObserver(
      this,
      [weak](const Notification&) {
        // Posted on the library's completion thread.
        DispatchQueue::main()->async([weak] {
          if (auto self = weak.lock()) self->disableMultiSelect();
        });
      },
      kDidSaveAssetsNotification, nullptr);
  resetCachedAssetImages();
}

void PKAssetsGridViewController::viewWillAppear(bool animated) {
  UICollectionViewController::viewWillAppear(animated);
  // Fetching comes first, so the grid reflects changes made while it was away. The button is
  // rebuilt as well, since another grid may have switched the shared mode meanwhile.
  setupAssets();
  updateTitle();
  updateButton();
  updateToolbar();
}

void PKAssetsGridViewController::viewDidAppear(bool animated) {
  UICollectionViewController::viewDidAppear(animated);
  // Preheating needs the view to be in a window, so the first useful call is here and not in
  // viewWillAppear.
  updateCachedAssetImages();
}

void PKAssetsGridViewController::viewWillLayoutSubviews() {
  UICollectionViewController::viewWillLayoutSubviews();
  CGRect bounds = view()->bounds();
  // Layout passes also run when the size has not changed. Without this test each of them would
  // install a new layout and reload the visible cells.
  if (bounds != previousBounds_) {
    updateCollectionViewLayout();
    previousBounds_ = bounds;
  }
}

void PKAssetsGridViewController::viewDidLayoutSubviews() {
  UICollectionViewController::viewDidLayoutSubviews();
  // Scrolls once in the controller's life, at the first layout pass that has assets. While the
  // album is empty the flag stays false, so assets that arrive later still get their initial
  // scroll. The flag is set even if the delegate declines, so it is not asked again.
  if (!didLayoutSubviews_ && fetchResult_ && fetchResult_->count() > 0) {
    scrollToBottomIfNeeded();
    didLayoutSubviews_ = true;
  }
}

// ---- assets

std::shared_ptr<PHAsset> PKAssetsGridViewController::assetAtIndexPath(const NSIndexPath& ip) const {
  // Null before the first fetch and for an item outside the result: with 3 assets, item 2 is the
  // last and item 3 gives null. Callers rely on this when the layout and the fetch result briefly
  // disagree. The section is ignored because there is only one.
  if (!fetchResult_ || ip.item() < 0 || static_cast<size_t>(ip.item()) >= fetchResult_->count()) return nullptr;
  return fetchResult_->objectAtIndex(static_cast<size_t>(ip.item()));
}

void PKAssetsGridViewController::setupAssets() {
  auto* p = picker();
  // The picker's options decide filtering and order, and therefore which asset each item number
  // means.
  fetchResult_ = PHAsset::fetchAssetsInAssetCollection(assetCollection_, p ? p->assetsFetchOptions() : nullptr);
  reloadData();
}

void PKAssetsGridViewController::reloadData() {
  if (!fetchResult_ || fetchResult_->count() == 0) {
    showNoAssets();
    return;
  }
  hideNoAssets();
  collectionView()->reloadData();
}

void PKAssetsGridViewController::showNoAssets() {
  // The pointer doubles as the "is shown" flag, so repeated calls, such as one per library change
  // on an empty album, add no second view.
  if (noAssetsView_) return;
  noAssetsView_ = std::make_shared<PKAssetsPickerNoAssetsView>();
  view()->addSubview(noAssetsView_);
  noAssetsView_->setNeedsUpdateConstraints();
  noAssetsView_->updateConstraintsIfNeeded();
}

void PKAssetsGridViewController::hideNoAssets() {
  if (!noAssetsView_) return;
  noAssetsView_->removeFromSuperview();
  // Dropping the pointer lets the next showNoAssets build and add a new view.
  noAssetsView_.reset();
}

// ---- bars

void PKAssetsGridViewController::updateTitle() { setTitle(assetCollection_ ? assetCollection_->localizedTitle() : ""); }

// Makes a new item each time with its title taken from the shared flag, so a grid that appears
// while the mode is on starts with "Cancel".
void PKAssetsGridViewController::updateButton() {
  std::string title = PKAssetsPickerLocalizedString(gMultipleSelectionMode ? "Cancel" : "Select");
  auto item = std::make_shared<UIBarButtonItem>(title, UIBarButtonItemStyleDone, sharedAs<UIResponder>(),
                                                "toggleRightBarButton");
  navigationItem()->setRightBarButtonItem(item);
}

void PKAssetsGridViewController::toggleRightBarButton() {
  if (!gMultipleSelectionMode) {
    enableMultiSelect();
  } else {
    disableMultiSelect();
  }
}

void PKAssetsGridViewController::enableMultiSelect() {
  if (auto item = navigationItem()->rightBarButtonItem()) item->setTitle(PKAssetsPickerLocalizedString("Cancel"));
  gMultipleSelectionMode = true;
}

void PKAssetsGridViewController::disableMultiSelect() {
  // Clear first, while the mode is still on. If a deselection leads to updateButton, that call
  // installs a new item still titled "Cancel"; the item is therefore looked up only afterwards, so
  // that "Select" lands on the one now in the bar.
  clearCellSelections();
  if (auto item = navigationItem()->rightBarButtonItem()) item->setTitle(PKAssetsPickerLocalizedString("Select"));
  gMultipleSelectionMode = false;
}

void PKAssetsGridViewController::clearCellSelections() {
  auto* p = picker();
  if (!p) return;
  // A copy on purpose: deselectAsset changes the picker's list, which must not happen to the
  // container this loop walks.
  auto selected = p->selectedAssets();
  for (const auto& asset : selected) p->deselectAsset(asset);
}

void PKAssetsGridViewController::setupToolbar() {
  auto edit = UIImage::imageNamed("EditToolbarButton");
  auto editItem =
      std::make_shared<UIBarButtonItem>(edit, UIBarButtonItemStylePlain, sharedAs<UIResponder>(), "quickEditAsset:");
  editItem->setAccessibilityLabel("Edit");
  editItem->setLandscapeImagePhone(scaleToSize(edit, CGSize{20, 20}));
  auto space = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemFlexibleSpace, std::weak_ptr<UIResponder>(), "");
  auto* p = picker();
  // The caption is a bar item used as plain text: it has no target or action and is disabled.
  // Black is set for the disabled state too, or the system would dim it.
  captionItem_ = std::make_shared<UIBarButtonItem>(p ? p->selectedAssetsString().value_or("") : std::string(),
                                                   UIBarButtonItemStylePlain, std::weak_ptr<UIResponder>(), "");
  captionItem_->setEnabled(false);
  UITextAttributes black{UIColor::blackColor(), nullptr};
  captionItem_->setTitleTextAttributes(black, UIControlStateNormal);
  captionItem_->setTitleTextAttributes(black, UIControlStateDisabled);
  // Flexible space on both sides keeps the caption apart from the edit button and from the right
  // edge.
  setToolbarItems({editItem, space, captionItem_, space});
}

void PKAssetsGridViewController::updateToolbar() {
  auto* p = picker();
  auto text = p ? p->selectedAssetsString() : std::nullopt;
  if (captionItem_) captionItem_->setTitle(text.value_or(""));
  // The toolbar is visible only while something is selected, and hidden when there is no picker.
  if (auto* nav = navigationController()) nav->setToolbarHiddenAnimated(!p || p->selectedAssets().empty(), true);
}

// Acts on the picker's whole selection, which may include assets from other albums. The sender is
// null when the action was sent with something other than a bar button item.
void PKAssetsGridViewController::quickEditAsset(const std::shared_ptr<UIBarButtonItem>& sender) {
  auto* p = picker();
  if (!p) return;
  presentQuickActionsForAssets(p->selectedAssets(), sharedAs<UIViewController>(), sender);
}

// ---- pager

void PKAssetsGridViewController::pushPageViewControllerAtIndex(long index) {
  if (!fetchResult_) return;
  // The pager receives the same fetch result as the grid, so an item number here is also the right
  // page number there.
  auto pager = std::make_shared<PKAssetsPageViewController>(fetchResult_);
  pager->setPageIndex(index);
  if (auto* nav = navigationController()) nav->pushViewController(pager, true);
}

void PKAssetsGridViewController::pushPageViewController(UIGestureRecognizer& recognizer) {
  // A long press also reports its movement and its end. Without this test each of those reports
  // would push another pager.
  if (recognizer.state() != UIGestureRecognizerStateBegan) return;
  auto cv = collectionView();
  // A press outside every item opens nothing.
  if (auto ip = cv->indexPathForItemAtPoint(recognizer.locationInView(cv.get())))
    pushPageViewControllerAtIndex(ip->item());
}

// ---- layout

void PKAssetsGridViewController::updateCollectionViewLayout() {
  auto* p = picker();
  CGSize size = view()->bounds().size;
  std::shared_ptr<UICollectionViewLayout> layout;
  // The delegate may supply its own layout for this size; a null answer, like a missing delegate
  // or picker, falls through to the standard grid layout.
  if (auto d = p ? p->delegate() : nullptr) {
    layout = d->assetsPickerControllerCollectionViewLayoutForContentSizeTraitCollection(p, size, traitCollection());
  }
  if (!layout) layout = std::make_shared<PKAssetsGridViewLayout>(size, traitCollection());
  std::weak_ptr<PKAssetsGridViewController> weak = sharedAs<PKAssetsGridViewController>();
  // Thumbnails are requested at the size the layout gives an item, so the visible cells are
  // reloaded once the new layout is in place. The weak reference covers a grid that is gone before
  // the completion runs.
  collectionView()->setCollectionViewLayoutAnimatedCompletion(layout, false, [weak](bool) {
    auto self = weak.lock();
    if (!self) return;
    auto cv = self->collectionView();
    cv->reloadItemsAtIndexPaths(validIndexPathsForIndexPaths(*cv, cv->indexPathsForVisibleItems()));
  });
}

void PKAssetsGridViewController::scrollToBottomIfNeeded() {
  auto* p = picker();
  if (auto d = p ? p->delegate() : nullptr) {
    auto answer = d->assetsPickerControllerShouldScrollToBottomForAssetCollection(p, assetCollection_);
    // Only an explicit false stops the scroll; no delegate or no answer counts as yes.
    if (answer && !*answer) return;
  }
  if (!fetchResult_ || fetchResult_->count() == 0) return;
  // The last item is count - 1, so 120 assets scroll to item 119.
  collectionView()->scrollToItemAtIndexPath(
      NSIndexPath::indexPathForItem(static_cast<long>(fetchResult_->count()) - 1, 0), UICollectionViewScrollPositionTop,
      false);
}

// ---- data source and delegate

long PKAssetsGridViewController::numberOfSectionsInCollectionView(UICollectionView*) { return 1; }

long PKAssetsGridViewController::collectionViewNumberOfItemsInSection(UICollectionView*, long) {
  return fetchResult_ ? static_cast<long>(fetchResult_->count()) : 0;
}

// The pixel size for an item comes from the current layout, so it changes with every layout
// switch. Showing and preheating both use this method, which keeps their sizes equal.
CGSize PKAssetsGridViewController::thumbnailTargetSizeAtIndexPath(const NSIndexPath& ip) {
  auto a = collectionView()->layoutAttributesForItemAtIndexPath(ip);
  return PKAssetsPickerController::imageSizeForContainerSize(a ? a->size() : CGSize{});
}

std::shared_ptr<UICollectionViewCell>
PKAssetsGridViewController::collectionViewCellForItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
  auto cell = std::static_pointer_cast<PKAssetsGridViewCell>(
      cv->dequeueReusableCellWithReuseIdentifier(PKAssetsGridViewCellIdentifier, ip));
  auto asset = assetAtIndexPath(ip);
  auto* p = picker();
  auto d = p ? p->delegate() : nullptr;
  // No answer means enabled. The setter runs for every cell, enabled or not, so a reused cell
  // cannot keep the previous asset's veil.
  auto enabled = d && asset ? d->assetsPickerControllerShouldEnableAsset(p, asset) : std::nullopt;
  cell->setEnabled(enabled.value_or(true));
  if (p && asset) {
    const auto& selected = p->selectedAssets();
    // Compares by asset identity through isEqual, because the selected object may come from
    // another fetch and be a different instance.
    auto it = std::find_if(selected.begin(), selected.end(), [&](const auto& a) { return a->isEqual(*asset); });
    if (it != selected.end()) {
      cell->setSelected(true);
      // The collection view keeps its own record of selected items. Marking only the cell would
      // make the next tap count as a selection instead of a deselection.
      cv->selectItemAtIndexPath(ip, false, UICollectionViewScrollPositionNone);
      // A cell that scrolls into view shows its current number.
      cell->setIndex(static_cast<int>(it - selected.begin()) + 1);
    }
  }
  cell->bind(asset);
  requestThumbnailForCell(cell, thumbnailTargetSizeAtIndexPath(ip), asset);
  return cell;
}

void PKAssetsGridViewController::requestThumbnailForCell(const std::shared_ptr<PKAssetsGridViewCell>& cell,
                                                         CGSize targetSize, const std::shared_ptr<PHAsset>& asset) {
  if (!asset) return;
  // The tag numbers the requests of a cell. If a cell at tag 4 is reused, its new request carries
  // 5, and a late result for 4 no longer matches. One request may deliver several images, and each
  // passes because the tag is unchanged.
  long tag = cell->tag() + 1;
  cell->setTag(tag);
  auto* p = picker();
  std::weak_ptr<PKAssetsGridViewCell> weakCell = cell;
  imageManager_->requestImageForAsset(
      asset, targetSize, PHImageContentModeAspectFill, p ? p->thumbnailRequestOptions() : nullptr,
      [weakCell, tag, asset](const std::shared_ptr<UIImage>& image, const Value::Dictionary&) {
        DispatchQueue::main()->async([weakCell, tag, asset, image] {
          auto c = weakCell.lock();
          // A result for a cell since reused for another request is dropped.
          if (!c || c->tag() != tag) return;
          if (auto thumb = c->thumbnailView()) thumb->bind(image, asset);
        });
      });
}

std::shared_ptr<UICollectionReusableView>
PKAssetsGridViewController::collectionViewViewForSupplementaryElementOfKindAtIndexPath(UICollectionView* cv,
                                                                                       const std::string& kind,
                                                                                       const NSIndexPath& ip) {
  auto view = std::static_pointer_cast<PKAssetsGridViewFooter>(
      cv->dequeueReusableSupplementaryViewOfKind(kind, PKAssetsGridViewFooterIdentifier, ip));
  view->bind(fetchResult_);
  // Remembered so that applyLibraryChange can give the footer a new fetch result without reloading
  // it.
  footer_ = view;
  return view;
}

bool PKAssetsGridViewController::collectionViewShouldSelectItemAtIndexPath(UICollectionView* cv,
                                                                           const NSIndexPath& ip) {
  // cellForItemAtIndexPath returns null for an item that is not on screen, and such an item is
  // refused like a disabled one. Otherwise the delegate decides, and no answer allows the
  // selection.
  auto cell = std::dynamic_pointer_cast<PKAssetsGridViewCell>(cv->cellForItemAtIndexPath(ip));
  if (!cell || !cell->isEnabled()) return false;
  auto* p = picker();
  auto d = p ? p->delegate() : nullptr;
  auto asset = assetAtIndexPath(ip);
  return (d && asset ? d->assetsPickerControllerShouldSelectAsset(p, asset) : std::nullopt).value_or(true);
}

void PKAssetsGridViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
  auto asset = assetAtIndexPath(ip);
  auto* p = picker();
  if (gMultipleSelectionMode) {
    if (!p || !asset) return;
    // The picker is updated before the delegate hears of it, so a delegate that reads the
    // selection already finds the asset there.
    p->selectAsset(asset);
    if (auto d = p->delegate()) d->assetsPickerControllerDidSelectAsset(p, asset);
    return;
  }
  // The tap opens the pager and leaves no selection behind, so the next tap opens it again.
  cv->deselectItemAtIndexPath(ip, false);
  pushPageViewControllerAtIndex(ip.item());
}

bool PKAssetsGridViewController::collectionViewShouldDeselectItemAtIndexPath(UICollectionView*, const NSIndexPath& ip) {
  auto* p = picker();
  auto d = p ? p->delegate() : nullptr;
  auto asset = assetAtIndexPath(ip);
  // Only an explicit false from the delegate keeps the item selected.
  return (d && asset ? d->assetsPickerControllerShouldDeselectAsset(p, asset) : std::nullopt).value_or(true);
}

void PKAssetsGridViewController::collectionViewDidDeselectItemAtIndexPath(UICollectionView*, const NSIndexPath& ip) {
  auto asset = assetAtIndexPath(ip);
  auto* p = picker();
  if (!p || !asset) return;
  // Same order as for selecting: the picker's list changes first, then the delegate is told.
  p->deselectAsset(asset);
  if (auto d = p->delegate()) d->assetsPickerControllerDidDeselectAsset(p, asset);
}

bool PKAssetsGridViewController::collectionViewShouldHighlightItemAtIndexPath(UICollectionView*,
                                                                              const NSIndexPath& ip) {
  auto* p = picker();
  auto d = p ? p->delegate() : nullptr;
  auto asset = assetAtIndexPath(ip);
  return (d && asset ? d->assetsPickerControllerShouldHighlightAsset(p, asset) : std::nullopt).value_or(true);
}

void PKAssetsGridViewController::collectionViewDidHighlightItemAtIndexPath(UICollectionView*, const NSIndexPath& ip) {
  auto* p = picker();
  auto asset = assetAtIndexPath(ip);
  if (auto d = p ? p->delegate() : nullptr; d && asset) d->assetsPickerControllerDidHighlightAsset(p, asset);
}

void PKAssetsGridViewController::collectionViewDidUnhighlightItemAtIndexPath(UICollectionView*, const NSIndexPath& ip) {
  auto* p = picker();
  auto asset = assetAtIndexPath(ip);
  if (auto d = p ? p->delegate() : nullptr; d && asset) d->assetsPickerControllerDidUnhighlightAsset(p, asset);
}

// Called for every scroll step; the distance test inside keeps most small steps cheap.
void PKAssetsGridViewController::scrollViewDidScroll(UIScrollView*) { updateCachedAssetImages(); }

// ---- selection mirror

void PKAssetsGridViewController::mirrorSelectionOfAsset(const PHAsset* asset, bool selected) {
  // Repeats a picker change in the collection view, so a selection made elsewhere, for example in
  // code, shows up in the grid as well.
  if (!asset || !fetchResult_ || !isViewLoaded()) return;
  size_t index = fetchResult_->indexOfObject(*asset);
  // The picker's selection can span albums, and an asset that is not in this one has no cell to
  // change.
  if (index == PHNotFound) return;
  auto ip = NSIndexPath::indexPathForItem(static_cast<long>(index), 0);
  if (selected) {
    collectionView()->selectItemAtIndexPath(ip, false, UICollectionViewScrollPositionNone);
  } else {
    collectionView()->deselectItemAtIndexPath(ip, false);
  }
  // Removing one asset shifts the numbers after it: with A, B and C selected, dropping A turns B
  // into 1 and C into 2.
  updateSelectedAssetIndices();
}

void PKAssetsGridViewController::updateSelectedAssetIndices() {
  auto* p = picker();
  if (!p || !fetchResult_) return;
  const auto& selected = p->selectedAssets();
  for (size_t k = 0; k < selected.size(); ++k) {
    size_t index = fetchResult_->indexOfObject(*selected[k]);
    // An asset missing from this album is skipped but still uses up its number. If the first
    // selected asset belongs to another album, the numbers here begin at 2.
    if (index == PHNotFound) continue;
    auto cell = std::dynamic_pointer_cast<PKAssetsGridViewCell>(
        collectionView()->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(static_cast<long>(index), 0)));
    // Only cells on screen can be renumbered. The others get their current number when
    // collectionViewCellForItemAtIndexPath builds them.
    if (cell) cell->setIndex(static_cast<int>(k) + 1);
  }
}

// ---- library changes

void PKAssetsGridViewController::photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) {
  // The photo library reports changes off the main thread, while the fetch result and the views
  // belong to the main one. The weak reference lets the grid go away before the block runs.
  std::weak_ptr<PKAssetsGridViewController> weak = sharedAs<PKAssetsGridViewController>();
  DispatchQueue::main()->async([weak, changeInstance] {
    if (auto self = weak.lock()) self->applyLibraryChange(changeInstance);
  });
}

void PKAssetsGridViewController::applyLibraryChange(const std::shared_ptr<PHChange>& change) {
  // Null when the change does not concern this fetch result; then the grid stays as it is and only
  // the delegate call at the end runs.
  auto details = fetchResult_ ? change->changeDetailsForFetchResult(fetchResult_) : nullptr;
  if (details && isViewLoaded()) {
    // Must be replaced before the batch update. The collection view checks its new item count
    // against the data source: 10 items with 2 removed and 1 inserted must be reported as 9
    // afterwards.
    fetchResult_ = details->fetchResultAfterChanges();
    auto cv = collectionView();
    // The batch below covers removals, insertions and content changes. A change with moves, or one
    // without index details, takes the full reload instead.
    if (details->hasIncrementalChanges() && !details->hasMoves()) {
      std::weak_ptr<PKAssetsGridViewController> weak = sharedAs<PKAssetsGridViewController>();
      cv->performBatchUpdates(
          [&] {
            auto removed = pkassetsPickerIndexPathsFromIndexesWithSection(details->removedIndexes(), 0);
            auto valid = validIndexPathsForIndexPaths(*cv, removed);
            if (!valid.empty()) cv->deleteItemsAtIndexPaths(valid);
            auto inserted = pkassetsPickerIndexPathsFromIndexesWithSection(details->insertedIndexes(), 0);
            if (!inserted.empty()) cv->insertItemsAtIndexPaths(inserted);
            std::vector<size_t> changed;
            for (size_t i : details->changedIndexes()) {
              const auto& r = details->removedIndexes();
              // An index that is both removed and changed is left out, because one item may not be
              // deleted and reloaded in the same batch.
              if (std::find(r.begin(), r.end(), i) == r.end()) changed.push_back(i);
            }
            auto reloads =
                validIndexPathsForIndexPaths(*cv, pkassetsPickerIndexPathsFromIndexesWithSection(changed, 0));
            if (!reloads.empty()) cv->reloadItemsAtIndexPaths(reloads);
          },
          [weak](bool finished) {
            // The item numbers now stand for other assets, so everything preheated under the old
            // numbering is dropped.
            if (auto self = weak.lock(); self && finished) self->resetCachedAssetImages();
          });
    } else {
      cv->reloadData();
      resetCachedAssetImages();
    }
    if (footer_) footer_->bind(fetchResult_);
    if (fetchResult_->count() == 0) {
      showNoAssets();
    } else {
      hideNoAssets();
    }
  } else if (details) {
    // With no view loaded only the data is swapped; the collection view asks for it when it is
    // first shown.
    fetchResult_ = details->fetchResultAfterChanges();
  }
  if (auto d = delegate()) d->assetsGridViewControllerPhotoLibraryDidChangeForAssetCollection(this, assetCollection_);
}

// ---- preheating

void PKAssetsGridViewController::resetCachedAssetImages() {
  imageManager_->stopCachingImagesForAllAssets();
  // With an empty previous area the next update counts as a large move. At the top of a 900 point
  // high view the preheat centre is at 450, beyond the limit of 300, so caching starts again at
  // once.
  previousPreheatRect_ = CGRectZero;
}

// Splits a move of the preheat area into the strips that entered and the strips that left,
// vertically only; x and width come from the new area. Moving from 0..1800 to 400..2200 adds
// 1800..2200 and removes 0..400.
void PKAssetsGridViewController::computeDifferenceBetweenRectAndRect(CGRect oldRect, CGRect newRect,
                                                                     const std::function<void(CGRect)>& removedHandler,
                                                                     const std::function<void(CGRect)>& addedHandler) {
  if (CGRectIntersectsRect(newRect, oldRect)) {
    double oldMaxY = CGRectGetMaxY(oldRect), oldMinY = CGRectGetMinY(oldRect);
    double newMaxY = CGRectGetMaxY(newRect), newMinY = CGRectGetMinY(newRect);
    double x = newRect.origin.x, w = newRect.size.width;
    if (newMaxY > oldMaxY) addedHandler(CGRectMake(x, oldMaxY, w, newMaxY - oldMaxY));
    if (oldMinY > newMinY) addedHandler(CGRectMake(x, newMinY, w, oldMinY - newMinY));
    if (newMaxY < oldMaxY) removedHandler(CGRectMake(x, newMaxY, w, oldMaxY - newMaxY));
    if (oldMinY < newMinY) removedHandler(CGRectMake(x, oldMinY, w, newMinY - oldMinY));
  } else {
    // With no overlap nothing can be kept, so the whole new area is added and the whole old one
    // removed.
    addedHandler(newRect);
    removedHandler(oldRect);
  }
}

void PKAssetsGridViewController::updateCachedAssetImages() {
  if (!isViewLoaded() || !view()->window()) return;
  auto cv = collectionView();
  CGRect bounds = cv->bounds();
  // The negative inset enlarges the visible area by half its height at the top and at the bottom:
  // 900 points starting at 1000 become 550..2350.
  CGRect preheat = CGRectInset(bounds, 0, -bounds.size.height / 2);
  // Works only after the centre has moved by more than a third of the visible height. The previous
  // area is kept on an early return, so small steps add up until they pass the limit.
  if (std::fabs(CGRectGetMidY(preheat) - CGRectGetMidY(previousPreheatRect_)) <= bounds.size.height / 3) return;
  std::vector<NSIndexPath> added, removed;
  computeDifferenceBetweenRectAndRect(
      previousPreheatRect_, preheat,
      [&](CGRect r) {
        auto ips = pkassetsPickerIndexPathsForElementsInRect(*cv, r);
        removed.insert(removed.end(), ips.begin(), ips.end());
      },
      [&](CGRect r) {
        auto ips = pkassetsPickerIndexPathsForElementsInRect(*cv, r);
        added.insert(added.end(), ips.begin(), ips.end());
      });
  startCachingThumbnailsForIndexPaths(added);
  stopCachingThumbnailsForIndexPaths(removed);
  previousPreheatRect_ = preheat;
}

void PKAssetsGridViewController::startCachingThumbnailsForIndexPaths(const std::vector<NSIndexPath>& indexPaths) {
  auto* p = picker();
  for (const auto& ip : indexPaths) {
    auto asset = assetAtIndexPath(ip);
    // No asset means the path lies outside the fetch result, and the loop ends there.
    if (!asset) break;
    // Size, content mode and options must equal those in requestThumbnailForCell, or the caching
    // manager cannot use the prepared image for the cell's request.
    imageManager_->startCachingImagesForAssets({asset}, thumbnailTargetSizeAtIndexPath(ip),
                                               PHImageContentModeAspectFill,
                                               p ? p->thumbnailRequestOptions() : nullptr);
  }
}

void PKAssetsGridViewController::stopCachingThumbnailsForIndexPaths(const std::vector<NSIndexPath>& indexPaths) {
  auto* p = picker();
  for (const auto& ip : indexPaths) {
    auto asset = assetAtIndexPath(ip);
    if (!asset) break;
    // Has to name the same size, mode and options as the start call, since these identify what is
    // to be released.
    imageManager_->stopCachingImagesForAssets({asset}, thumbnailTargetSizeAtIndexPath(ip), PHImageContentModeAspectFill,
                                              p ? p->thumbnailRequestOptions() : nullptr);
  }
}
