// The album list.
#include "app/browser/albums/PKAssetCollectionViewController.h"

#include <algorithm>

#include "app/browser/albums/PHAssetCollection+PKAssetsPicker.h"
#include "app/browser/albums/PKAssetCollectionViewCell.h"
#include "app/browser/albums/PKAssetThumbnailStacks.h"
#include "app/browser/cells/PKAssetThumbnailView.h"
#include "app/browser/grid/PKAssetsGridViewController.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCachingImageManager.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

namespace {
constexpr const char* kCellIdentifier = "CellIdentifier";
constexpr long kContentInsetAdjustmentNever = 2;
constexpr long kSeparatorStyleNone = 0;

// Carries over the predicate alone, in a new object: callers can add their own limit or sort order
// without changing the picker's shared options. Null gives options with no predicate.
std::shared_ptr<PHFetchOptions> predicateOnlyOptions(const std::shared_ptr<PHFetchOptions>& from) {
  auto options = std::make_shared<PHFetchOptions>();
  if (from) options->setPredicate(from->predicate());
  return options;
}
}  // namespace

// Sets the order of the rows, since the fetch results are stored and later walked in this
// sequence: albums of subtype 209 come first, then those of 100. An album found under two subtypes
// stays at the earlier place.
const std::vector<PHAssetCollectionSubtype>& PKAssetCollectionViewController::albumOrder() {
  static const std::vector<PHAssetCollectionSubtype> order = {209, 100, 206, 203, 201, 202, 208, 204, 207, 205, 200, 2,
                                                              5,   3,   4,   6,   101, 210, 211, 212, 213, 214, 215};
  return order;
}

// Both observers capture this as a raw pointer, so the destructor has to remove them. A changed
// selection refreshes the title and menu button; a changed text size reloads the rows.
PKAssetCollectionViewController::PKAssetCollectionViewController()
    : imageManager_(std::make_shared<PHCachingImageManager>()) {
  auto center = NotificationCenter::defaultCenter();
  center->addObserver(
      this,
      [this](const Notification&) {
        resetTitle();
        updateButton();
      },
      PKAssetsPickerSelectedAssetsDidChangeNotification, nullptr);
  center->addObserver(
      this, [this](const Notification&) { reloadData(); }, UIContentSizeCategoryDidChangeNotification, nullptr);
  // Lets a button without a target reach this controller through the responder chain. The search
  // for the real target starts at the next responder, as starting here would find this handler
  // again.
  registerAction("anchorRight", [this](const std::any& sender) {
    // Without a delegate the menu button's action goes on along the chain, as the platform does.
    if (auto* next = nextResponder()) {
      if (auto* target = next->targetForAction("anchorRight")) target->performAction("anchorRight", sender);
    }
  });
}

PKAssetCollectionViewController::~PKAssetCollectionViewController() {
  // The library holds its observers weakly and drops this one once it is gone.
  NotificationCenter::defaultCenter()->removeObserver(this);
}

PKAssetsPickerController* PKAssetCollectionViewController::picker() const { return pkassetsPickerOf(*this); }

// The order counts: setupFetchResults ends by reloading the table and opening the default album,
// so the table and defaultAssetCollection_ must be ready before it. The library observer comes
// last, when there are results to compare a change with.
void PKAssetCollectionViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  setupViews();
  resetTitle();
  setupDefaultAssetCollection();
  setupFetchResults();
  if (auto library = PHPhotoLibrary::sharedPhotoLibrary()) {
    library->registerChangeObserver(sharedAs<PKAssetCollectionViewController>());
    observingLibrary_ = true;
  }
}

void PKAssetCollectionViewController::setupViews() {
  tableView_ = newAutoLayoutView<UITableView>(CGRectZero, UITableViewStylePlain);
  auto self = sharedAs<PKAssetCollectionViewController>();
  tableView_->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
  tableView_->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
  CGSize thumb = picker() ? picker()->assetCollectionThumbnailSize() : CGSize{70, 70};
  // The row is one thumbnail high plus the table's vertical margins: 70 with margins of 8 above
  // and below gives 86.
  tableView_->setRowHeight(thumb.height + tableView_->layoutMargins().top + tableView_->layoutMargins().bottom);
  tableView_->setSeparatorStyle(kSeparatorStyleNone);
  view()->addSubview(tableView_);
  tableView_->setFrame(view()->bounds());
  tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  autoPinEdgesToSuperviewEdges(tableView_.get());
}

void PKAssetCollectionViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  resetTitle();
  updateButton();
  selectDefaultAssetCollection();
  if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRowAtIndexPath(*selected, true);
}

void PKAssetCollectionViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  resetTitle();
}

void PKAssetCollectionViewController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  // The top inset is taken from the safe area by hand, and the automatic adjustment is switched
  // off so that the same space is not added twice.
  tableView_->setContentInset(UIEdgeInsets{view()->safeAreaInsets().top, 0, 0, 0});
  tableView_->setContentInsetAdjustmentBehavior(kContentInsetAdjustmentNever);
}

void PKAssetCollectionViewController::viewWillTransitionToSize(CGSize size,
                                                               UIViewControllerTransitionCoordinator* coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  if (!coordinator) return;
  std::weak_ptr<PKAssetCollectionViewController> weak = sharedAs<PKAssetCollectionViewController>();
  coordinator->animateAlongsideTransition(
      [weak](UIViewControllerTransitionCoordinatorContext*) {
        if (auto self = weak.lock()) {
          self->resetTitle();
          self->updateButton();
        }
      },
      nullptr);
}

void PKAssetCollectionViewController::resetTitle() {
  auto* p = picker();
  setTitle(p && !p->title().empty() ? p->title() : PKAssetsPickerLocalizedString("Photos"));
}

void PKAssetCollectionViewController::updateButton() {
  auto image = UIImage::imageNamed("MenuButton");
  if (image) image = image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
  // A new item is made at each refresh with the delegate of that moment as its target, so a
  // delegate set later is picked up the next time.
  auto item = std::make_shared<UIBarButtonItem>(image, UIBarButtonItemStyleDone, delegate_, "anchorRight");
  item->setAccessibilityLabel("Menu");
  navigationItem()->setLeftBarButtonItem(item);
}

// ---- albums

void PKAssetCollectionViewController::setupDefaultAssetCollection() {
  // Cleared first, so that the early return leaves no default album from an earlier call.
  defaultAssetCollection_.reset();
  auto* p = picker();
  if (!p || p->defaultAssetCollection() == PHAssetCollectionSubtypeAny) return;
  PHAssetCollectionSubtype subtype = p->defaultAssetCollection();
  auto result = PHAssetCollection::fetchAssetCollectionsWithType(ctassetPickerAssetCollectionTypeOfSubtype(subtype),
                                                                 subtype, p->assetCollectionFetchOptions());
  if (result) defaultAssetCollection_ = result->firstObject();
}

// Keeps one result for each entry of albumOrder at the same index, null or empty ones included.
// applyLibraryChange replaces them by index, and the rows are derived from the whole list.
void PKAssetCollectionViewController::setupFetchResults() {
  auto* p = picker();
  auto options = p ? p->assetCollectionFetchOptions() : nullptr;
  fetchResults_.clear();
  for (PHAssetCollectionSubtype subtype : albumOrder()) {
    fetchResults_.push_back(PHAssetCollection::fetchAssetCollectionsWithType(
        ctassetPickerAssetCollectionTypeOfSubtype(subtype), subtype, options));
  }
  updateAssetCollections();
  reloadData();
  showDefaultAssetCollection();
}

void PKAssetCollectionViewController::updateAssetCollections() {
  auto* p = picker();
  bool showsEmpty = p && p->showsEmptyAlbums();
  auto countOptions = predicateOnlyOptions(p ? p->assetsFetchOptions() : nullptr);
  // One asset is enough to tell that an album is not empty, so the probe need not count a large
  // one. The picker's predicate still applies: an album whose assets are all filtered out counts
  // as empty.
  countOptions->setFetchLimit(1);
  std::vector<std::shared_ptr<PHAssetCollection>> rows;
  for (const auto& result : fetchResults_) {
    if (!result) continue;
    for (const auto& collection : result->objects()) {
      if (!showsEmpty) {
        auto assets = PHAsset::fetchAssetsInAssetCollection(collection, countOptions);
        if (!assets || assets->count() == 0) continue;
      }
      // An album can turn up in more than one result, and its first occurrence keeps its place:
      // results A, B and then B, C give the rows A, B, C.
      bool listed = std::any_of(rows.begin(), rows.end(), [&](const auto& c) { return c->isEqual(*collection); });
      if (!listed) rows.push_back(collection);
    }
  }
  assetCollections_ = std::move(rows);
}

// With no rows the picker shows its empty notice instead. The table is checked because a text-size
// notification can arrive before the view is loaded.
void PKAssetCollectionViewController::reloadData() {
  if (!assetCollections_.empty()) {
    if (tableView_) tableView_->reloadData();
  } else if (auto* p = picker()) {
    p->showNoAssets();
  }
}

// Compares with isEqual rather than by pointer, since after a library change the same album may be
// a different object. Null and an unlisted album both give no path.
std::optional<NSIndexPath> PKAssetCollectionViewController::indexPathForAssetCollection(
    const std::shared_ptr<PHAssetCollection>& collection) const {
  if (!collection) return std::nullopt;
  for (size_t i = 0; i < assetCollections_.size(); ++i) {
    if (assetCollections_[i]->isEqual(*collection)) return NSIndexPath::indexPathForRow(static_cast<long>(i), 0);
  }
  return std::nullopt;
}

// Each call builds a new grid in a navigation controller of its own and shows it as the split
// view's detail. As the grid's delegate, this controller later hears of changes to the open album
// and refreshes its row.
void PKAssetCollectionViewController::showAssetCollection(const std::shared_ptr<PHAssetCollection>& collection) {
  auto* p = picker();
  auto grid = std::make_shared<PKAssetsGridViewController>();
  grid->setAssetCollection(collection);
  grid->setDelegate(std::weak_ptr<PKAssetsGridViewControllerDelegate>(sharedAs<PKAssetCollectionViewController>()));
  auto nav = std::make_shared<UINavigationController>(grid);
  if (p) {
    nav->setDelegate(std::weak_ptr<UINavigationControllerDelegate>(p->sharedAs<PKAssetsPickerController>()));
    p->setShouldCollapseDetailViewController(false);
  }
  if (auto* split = splitViewController()) split->showDetailViewController(nav, nullptr);
}

// Opens the default album at most once; the flag is set even when there is none. The grid opens
// even for an album without a row, such as an empty one left out of the list, as only the
// selection needs an index path.
void PKAssetCollectionViewController::showDefaultAssetCollection() {
  if (defaultAssetCollection_ && !didShowDefaultAssetCollection_) {
    showAssetCollection(defaultAssetCollection_);
    if (auto ip = indexPathForAssetCollection(defaultAssetCollection_)) {
      tableView_->selectRowAtIndexPath(*ip, true, UITableViewScrollPositionTop);
    }
  }
  didShowDefaultAssetCollection_ = true;
}

void PKAssetCollectionViewController::selectDefaultAssetCollection() {
  if (!defaultAssetCollection_ || didSelectDefaultAssetCollection_) return;
  didSelectDefaultAssetCollection_ = true;
  auto ip = indexPathForAssetCollection(defaultAssetCollection_);
  if (!ip) return;
  auto* split = splitViewController();
  bool collapsed = split && split->isCollapsed();
  std::weak_ptr<PKAssetCollectionViewController> weak = sharedAs<PKAssetCollectionViewController>();
  NSIndexPath row = *ip;
  // The zero-length animation serves for its completion, which deselects the row if the split view
  // is collapsed, where the list is not beside the grid. The state is read again there because it
  // may have changed since the selection.
  UIView::animateWithDurationAnimationsCompletion(
      0, [&] { tableView_->selectRowAtIndexPath(row, !collapsed, UITableViewScrollPositionTop); },
      [weak, row](bool finished) {
        auto self = weak.lock();
        if (!self || !finished) return;
        auto* s = self->splitViewController();
        if (s && s->isCollapsed()) self->tableView_->deselectRowAtIndexPath(row, true);
      });
}

// ---- table

long PKAssetCollectionViewController::tableViewNumberOfRowsInSection(UITableView*, long) {
  return static_cast<long>(assetCollections_.size());
}

std::shared_ptr<UITableViewCell>
PKAssetCollectionViewController::tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
  auto* p = picker();
  auto collection = assetCollections_.at(static_cast<size_t>(ip.row()));
  // Counting costs a fetch per row, so it is done only when the number is shown; PHNotFound makes
  // the cell leave it blank. Without a picker the count is shown, with no fetch options.
  size_t count = PHNotFound;
  if (!p || p->showsNumberOfAssets()) {
    count = ctassetPikcerCountOfAssetsFetchedWithOptions(collection, p ? p->assetsFetchOptions() : nullptr);
  }
  auto cell =
      std::dynamic_pointer_cast<PKAssetCollectionViewCell>(t->dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) {
    cell = std::make_shared<PKAssetCollectionViewCell>(p ? p->assetCollectionThumbnailSize() : CGSize{70, 70},
                                                       kCellIdentifier);
  }
  // Must come before the requests: it puts the placeholders in and records the album that arriving
  // images are checked against.
  cell->bind(collection, count);
  requestThumbnailsForCell(cell, collection);
  return cell;
}

void PKAssetCollectionViewController::tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& ip) {
  if (ip.row() < 0 || static_cast<size_t>(ip.row()) >= assetCollections_.size()) return;
  showAssetCollection(assetCollections_[static_cast<size_t>(ip.row())]);
}

// Takes up to count key assets, sorted by creation date with the oldest first, under the picker's
// predicate but not its own sort order.
std::vector<std::shared_ptr<PHAsset>>
PKAssetCollectionViewController::posterAssetsFromAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                 size_t count) const {
  auto* p = picker();
  auto options = predicateOnlyOptions(p ? p->assetsFetchOptions() : nullptr);
  options->setSortDescriptors({NSSortDescriptor("creationDate", true)});
  auto result = PHAsset::fetchKeyAssetsInAssetCollection(collection, options);
  if (!result || result->count() == 0) return {};
  auto all = result->objects();
  // The smaller number keeps resize from padding the list with null assets: three views and two
  // assets give two posters.
  all.resize(std::min(count, all.size()));
  return all;
}

void PKAssetCollectionViewController::requestThumbnailsForCell(const std::shared_ptr<PKAssetCollectionViewCell>& cell,
                                                               const std::shared_ptr<PHAssetCollection>& collection) {
  auto* p = picker();
  const auto& views = cell->thumbnailStacks()->thumbnailViews();
  auto posters = posterAssetsFromAssetCollection(collection, views.size());
  CGSize target =
      PKAssetsPickerController::imageSizeForContainerSize(p ? p->assetCollectionThumbnailSize() : CGSize{70, 70});
  // Weak pointers let the cell and its views go while requests are still running; the album is
  // held strongly, as the callback needs it for the comparison.
  std::weak_ptr<PKAssetCollectionViewCell> weakCell = cell;
  for (size_t i = 0; i < views.size(); ++i) {
    // Without posters the views stay visible with the placeholder from bind; otherwise each is
    // hidden until its image arrives. With three views and two posters the third stays hidden.
    views[i]->setHidden(!posters.empty());
    if (i >= posters.size()) continue;
    std::weak_ptr<PKAssetThumbnailView> weakView = views[i];
    imageManager_->requestImageForAsset(
        posters[i], target, PHImageContentModeAspectFill, p ? p->thumbnailRequestOptions() : nullptr,
        [weakCell, weakView, collection](const std::shared_ptr<UIImage>& image, const Value::Dictionary&) {
          DispatchQueue::main()->async([weakCell, weakView, collection, image] {
            auto c = weakCell.lock();
            auto v = weakView.lock();
            // A row reused for another album meanwhile keeps its own posters.
            if (!c || !v || !c->collection() || !c->collection()->isEqual(*collection)) return;
            v->setHidden(false);
            v->bind(image, collection);
          });
        });
  }
}

// ---- changes

void PKAssetCollectionViewController::photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) {
  std::weak_ptr<PKAssetCollectionViewController> weak = sharedAs<PKAssetCollectionViewController>();
  DispatchQueue::main()->async([weak, changeInstance] {
    if (auto self = weak.lock()) self->applyLibraryChange(changeInstance);
  });
}

// Copies the list only at the first result that changed, so a change touching none of them causes
// no rebuild or reload. If only result 2 changed, the copy gets a new entry 2 and keeps the rest.
// The rows are then derived again from all results, because an album may have appeared, gone or
// become empty.
void PKAssetCollectionViewController::applyLibraryChange(const std::shared_ptr<PHChange>& change) {
  std::optional<std::vector<PHFetchResultRef<PHAssetCollection>>> updated;
  for (size_t i = 0; i < fetchResults_.size(); ++i) {
    auto details = change->changeDetailsForFetchResult(fetchResults_[i]);
    if (!details) continue;
    if (!updated) updated = fetchResults_;
    (*updated)[i] = details->fetchResultAfterChanges();
  }
  if (!updated) return;
  fetchResults_ = std::move(*updated);
  updateAssetCollections();
  reloadData();
}

// Refreshes one row after the open grid reports a change to its album, so its count and posters
// are fetched anew. Reloading a row can drop its selection, so it is selected again, without
// animation or scrolling. An album that is no longer listed is ignored.
void PKAssetCollectionViewController::assetsGridViewControllerPhotoLibraryDidChangeForAssetCollection(
    PKAssetsGridViewController*, const std::shared_ptr<PHAssetCollection>& assetCollection) {
  auto ip = indexPathForAssetCollection(assetCollection);
  if (!ip || !tableView_) return;
  tableView_->reloadRowsAtIndexPaths({*ip}, UITableViewRowAnimationNone);
  tableView_->selectRowAtIndexPath(*ip, false, UITableViewScrollPositionNone);
}
