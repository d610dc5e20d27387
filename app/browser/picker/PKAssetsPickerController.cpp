// The photo-library browser's container.
#include "app/browser/picker/PKAssetsPickerController.h"

#include <typeinfo>

#include "app/browser/access/ExplainPermissionView.h"
#include "app/browser/access/PKAssetsPickerAccessDeniedView.h"
#include "app/browser/access/PKAssetsPickerNoAssetsView.h"
#include "app/browser/albums/PKAssetCollectionViewController.h"
#include "app/browser/pager/PKAssetsPageViewController.h"
#include "app/browser/picker/NSNumberFormatter+PKAssetsPicker.h"
#include "app/browser/picker/PKAssetsPickerControllerDelegate.h"
#include "app/browser/viewer/PKAssetsViewControllerTransition.h"
#include "app/metadata/actions/FormatText.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHImageRequestOptions.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"

namespace {

// Runs the picker as a container with one child filling its view. Loading installs a blank
// placeholder; the authorization status and the asset count then pick the screen that replaces it,
// either a message inside a navigation controller or a split view with the albums beside a blank
// detail. Selection edits change the vector first, then refresh the Done buttons and post the
// change, but only once viewDidLoad has finished. Code that casts a split view column first checks
// that it is exactly a navigation controller, not a subclass.
bool isExactlyNavigationController(const UIViewController* vc) {
  return vc && typeid(*vc) == typeid(UINavigationController);
}

}  // namespace

// Goes from the controller to its split view and on to that one's parent, so it finds the picker
// only after the split view has been added as a child. Outside a split view, or in one with
// another kind of parent, the result is null.
PKAssetsPickerController* pkassetsPickerOf(const UIViewController& viewController) {
  auto* split = viewController.splitViewController();
  return split ? dynamic_cast<PKAssetsPickerController*>(split->parentViewController()) : nullptr;
}

PKAssetsPickerController::PKAssetsPickerController() {
  initThumbnailRequestOptions();
  setPreferredContentSize(CGSize{695, 580});
  // The actions are registered under these exact names, colon included, so a button that targets
  // the picker has to use the same strings.
  registerAction("finishPickingAssets:", [this](const std::any&) { finishPickingAssets(); });
  registerAction("dismiss:", [this](const std::any&) { dismiss(); });
}

// Announcements stop first, so a selection change during teardown neither touches the buttons nor
// posts anything.
PKAssetsPickerController::~PKAssetsPickerController() { observingSelection_ = false; }

// High-quality delivery gives one final image per request instead of a blurred one followed by a
// better one. Fast resizing may return an image somewhat larger than the size asked for.
void PKAssetsPickerController::initThumbnailRequestOptions() {
  thumbnailRequestOptions_ = std::make_shared<PHImageRequestOptions>();
  thumbnailRequestOptions_->setResizeMode(PHImageRequestOptionsResizeModeFast);
  thumbnailRequestOptions_->setDeliveryMode(PHImageRequestOptionsDeliveryModeHighQualityFormat);
}

// The placeholder and the message screens are plain navigation controllers, so the cast gives null
// for them. Callers use that null as the sign that no albums are on show.
std::shared_ptr<UISplitViewController> PKAssetsPickerController::childSplitViewController() const {
  if (childViewControllers().empty()) return nullptr;
  return std::dynamic_pointer_cast<UISplitViewController>(childViewControllers().front());
}

// ---- view life

void PKAssetsPickerController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor::whiteColor());
  // The placeholder goes in before the status is checked, so the view has a child from the start;
  // the screen chosen next removes it.
  setupEmptyViewController();
  checkAuthorizationStatus();
  // Turned on last: assets selected before the view loads are kept in the selection, but the
  // general change notification is not posted for them.
  observingSelection_ = true;
}

// Builds a new controller on each call. It serves as placeholder, detail column and host of the
// message views, and a controller can have only one parent at a time.
std::shared_ptr<UIViewController> PKAssetsPickerController::emptyViewController() const {
  auto vc = std::make_shared<UIViewController>();
  vc->view()->setBackgroundColor(UIColor::whiteColor());
  vc->navigationItem()->setHidesBackButton(true);
  return vc;
}

std::shared_ptr<UINavigationController> PKAssetsPickerController::emptyNavigationController() const {
  return std::make_shared<UINavigationController>(emptyViewController());
}

void PKAssetsPickerController::setupEmptyViewController() { setupChildViewController(emptyNavigationController()); }

// Removing the first child is enough, because a screen change takes out the old child before it
// adds the next. With no child this does nothing.
void PKAssetsPickerController::removeChildViewController() {
  if (childViewControllers().empty()) return;
  // The local pointer keeps the child alive while it is detached. Using viewIfLoaded avoids
  // loading a view just to remove it.
  auto child = childViewControllers().front();
  if (auto v = child->viewIfLoaded()) v->removeFromSuperview();
  child->removeFromParentViewController();
}

void PKAssetsPickerController::setupChildViewController(const std::shared_ptr<UIViewController>& child) {
  child->willMoveToParentViewController(this);
  // Only the size is used: the frame's origin is in the superview's coordinates, while the child
  // sits at 0, 0 of this view.
  CGRect frame = view()->frame();
  child->view()->setFrame(CGRectMake(0, 0, frame.size.width, frame.size.height));
  view()->addSubview(child->view());
  addChildViewController(child);
  child->didMoveToParentViewController(this);
}

// ---- authorization and content

void PKAssetsPickerController::checkAuthorizationStatus() {
  // Restricted and denied share a screen, since asking again would not bring up the system prompt.
  // An undecided status leads to the explanation first; the prompt itself comes only from
  // requestAuthorizationStatus.
  switch (PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite)) {
    case PHAuthorizationStatusRestricted:
    case PHAuthorizationStatusDenied: showAccessDenied(); break;
    case PHAuthorizationStatusNotDetermined: showRequestAccess(); break;
    default: checkAssetsCount(); break;
  }
}

void PKAssetsPickerController::requestAuthorizationStatus() {
  // Both closures hold the picker weakly, so an open permission prompt does not keep it alive; if
  // it is gone by then, the answer is dropped.
  std::weak_ptr<PKAssetsPickerController> weak = sharedAs<PKAssetsPickerController>();
  PHPhotoLibrary::requestAuthorization([weak](PHAuthorizationStatus status) {
    // Photos may answer on a background queue, while views may be changed only on the main one.
    DispatchQueue::main()->async([weak, status] {
      auto self = weak.lock();
      if (!self) return;
      if (status == PHAuthorizationStatusAuthorized) {
        self->checkAssetsCount();
      } else {
        self->showAccessDenied();
      }
    });
  });
}

void PKAssetsPickerController::checkAssetsCount() {
  // The count respects the fetch options: if they admit only videos, a library holding only photos
  // counts as empty. A null result is treated the same way.
  auto result = PHAsset::fetchAssetsWithOptions(assetsFetchOptions_);
  if (!result || result->count() == 0) {
    showNoAssets();
  } else {
    showAssetCollectionViewController();
  }
}

// Common path of the message screens. The blank controller becomes the root of a navigation
// controller, which gives the message a bar to carry the menu button.
void PKAssetsPickerController::showAuxiliaryView(const std::shared_ptr<UIView>& auxiliary) {
  removeChildViewController();
  auto empty = emptyViewController();
  auto nav = std::make_shared<UINavigationController>(empty);
  empty->view()->addSubview(auxiliary);
  // Runs the constraint update at once, after the view has its superview, so constraints that
  // refer to the superview can be built before the screen is shown.
  auxiliary->setNeedsUpdateConstraints();
  auxiliary->updateConstraintsIfNeeded();
  setupButtonInViewController(*empty);
  setupChildViewController(nav);
}

void PKAssetsPickerController::setupButtonInViewController(UIViewController& viewController) {
  auto image = UIImage::imageNamed("MenuButton");
  // Template rendering uses the image only as a shape and draws it in the tint color. A missing
  // image stays null and is passed on as such.
  if (image) image = image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
  // The side-menu container answers anchorRight; without a delegate the chain reaches it.
  std::weak_ptr<UIResponder> target = std::dynamic_pointer_cast<UIResponder>(delegate());
  auto item = std::make_shared<UIBarButtonItem>(image, UIBarButtonItemStyleDone, target, "anchorRight");
  item->setAccessibilityLabel("Menu");
  viewController.navigationItem()->setLeftBarButtonItem(item);
  // With a menu button in place, Cancel is switched off. The flag stays false when the albums
  // follow later, for example after permission is granted.
  showsCancelButton_ = false;
}

void PKAssetsPickerController::showRequestAccess() {
  auto view = std::make_shared<ExplainPermissionView>();
  view->setPickerController(sharedAs<PKAssetsPickerController>());
  showAuxiliaryView(view);
}

void PKAssetsPickerController::showAccessDenied() {
  showAuxiliaryView(std::make_shared<PKAssetsPickerAccessDeniedView>());
}

void PKAssetsPickerController::showNoAssets() {
  auto view = std::make_shared<PKAssetsPickerNoAssetsView>();
  view->setPickerController(sharedAs<PKAssetsPickerController>());
  showAuxiliaryView(view);
}

// The old child must go first, because later checks look only at the first child. With the
// placeholder still in front, setupSplitViewController would take the split view as replaced and
// return before showing it.
void PKAssetsPickerController::showAssetCollectionViewController() {
  removeChildViewController();
  setupSplitViewController();
}

void PKAssetsPickerController::setupSplitViewController() {
  auto list = std::make_shared<PKAssetCollectionViewController>();
  list->setDelegate(std::dynamic_pointer_cast<UIResponder>(delegate()));
  auto master = std::make_shared<UINavigationController>(list);
  auto detail = emptyNavigationController();

  auto split = std::make_shared<UISplitViewController>();
  split->setDelegate(std::weak_ptr<UISplitViewControllerDelegate>(sharedAs<PKAssetsPickerController>()));
  split->setViewControllers({master, detail});
  split->setPresentsWithGesture(false);
  split->setPreferredDisplayMode(UISplitViewControllerDisplayModeOneBesideSecondary);
  split->willMoveToParentViewController(this);
  split->setViewControllers({master, detail});
  // The split view becomes a child before its view loads, so that the album list finds its
  // picker when it loads; a list without albums replaces the split view at once.
  addChildViewController(split);
  auto splitView = split->view();
  // Loading the view above can run code that swaps the children. If the split view is no longer
  // first, another screen has taken over, and adding this view would cover it.
  if (childViewControllers().empty() || childViewControllers().front() != split) return;
  master->interactivePopGestureRecognizer()->setEnabled(true);
  master->interactivePopGestureRecognizer()->setDelegate({});
  CGRect frame = view()->frame();
  splitView->setFrame(CGRectMake(0, 0, frame.size.width, frame.size.height));
  view()->addSubview(splitView);
  split->didMoveToParentViewController(this);
}

// ---- selection

void PKAssetsPickerController::insertObjectInSelectedAssetsAtIndex(const std::shared_ptr<PHAsset>& asset,
                                                                   size_t index) {
  // An index past the end is pulled back to the end: 9 with two assets becomes 2, which appends.
  if (index > selectedAssets_.size()) index = selectedAssets_.size();
  selectedAssets_.insert(selectedAssets_.begin() + static_cast<long>(index), asset);
  selectedAssetsDidChange();
}

void PKAssetsPickerController::removeObjectFromSelectedAssetsAtIndex(size_t index) {
  // With two assets, index 2 is already out of range; such a call changes nothing and announces
  // nothing.
  if (index >= selectedAssets_.size()) return;
  selectedAssets_.erase(selectedAssets_.begin() + static_cast<long>(index));
  selectedAssetsDidChange();
}

// Keeps the position in the order. Only the general change is posted, not the select or deselect
// notification.
void PKAssetsPickerController::replaceObjectInSelectedAssetsAtIndexWithObject(size_t index,
                                                                              const std::shared_ptr<PHAsset>& asset) {
  if (index >= selectedAssets_.size()) return;
  selectedAssets_[index] = asset;
  selectedAssetsDidChange();
}

// Appends, which keeps the selection in picking order. The general change goes out before the
// select notification, and the latter is posted even before the view has loaded.
void PKAssetsPickerController::selectAsset(const std::shared_ptr<PHAsset>& asset) {
  if (!asset) return;
  insertObjectInSelectedAssetsAtIndex(asset, selectedAssets_.size());
  NotificationCenter::defaultCenter()->postNotificationName(PKAssetsPickerDidSelectAssetNotification, asset.get());
}

void PKAssetsPickerController::deselectAsset(const std::shared_ptr<PHAsset>& asset) {
  if (!asset) return;
  for (size_t i = 0; i < selectedAssets_.size(); ++i) {
    // Compares by isEqual, so another object for the same asset matches too. The first match ends
    // the search: removing A from {A, B, A} leaves {B, A}.
    if (!selectedAssets_[i]->isEqual(*asset)) continue;
    // The argument may refer to an element of the selection itself, which the removal erases or
    // overwrites. This copy keeps the asset alive and correct for the notification.
    auto keep = asset;
    removeObjectFromSelectedAssetsAtIndex(i);
    NotificationCenter::defaultCenter()->postNotificationName(PKAssetsPickerDidDeselectAssetNotification, keep.get());
    return;
  }
}

void PKAssetsPickerController::selectedAssetsDidChange() {
  if (!observingSelection_) return;
  // The buttons are updated before the post, so observers find them in their new state. They
  // receive the address of the live vector.
  toggleDoneButton();
  NotificationCenter::defaultCenter()->postNotificationName(PKAssetsPickerSelectedAssetsDidChangeNotification,
                                                            &selectedAssets_);
}

// Sets the right button of every controller on the primary column's stack, so the album list and a
// grid pushed over it agree. Without a split view there is nothing to update.
void PKAssetsPickerController::toggleDoneButton() {
  auto split = childSplitViewController();
  if (!split || split->viewControllers().empty()) return;
  auto* master = split->viewControllers().front().get();
  // The exact type check is what makes the static_cast below valid; a subclass in this column is
  // left alone.
  if (!isExactlyNavigationController(master)) return;
  bool enabled = alwaysEnableDoneButton_ || !selectedAssets_.empty();
  for (const auto& vc : static_cast<UINavigationController*>(master)->viewControllers()) {
    if (auto item = vc->navigationItem()->rightBarButtonItem()) item->setEnabled(enabled);
  }
}

// The wording depends on the kinds present, the number on the whole selection: one photo and two
// videos give "3 Items Selected".
std::optional<std::string> PKAssetsPickerController::selectedAssetsString() const {
  if (selectedAssets_.empty()) return std::nullopt;
  size_t images = 0, videos = 0;
  for (const auto& a : selectedAssets_) {
    if (a->mediaType() == PHAssetMediaTypeImage) ++images;
    if (a->mediaType() == PHAssetMediaTypeVideo) ++videos;
  }
  bool single = selectedAssets_.size() < 2;
  std::string format;
  if (images > 0 && videos > 0) {
    format = "%@ Items Selected";
  } else if (images > 0) {
    format = single ? "%@ Photo Selected" : "%@ Photos Selected";
  } else if (videos > 0) {
    format = single ? "%@ Video Selected" : "%@ Videos Selected";
  } else {
    // Neither photos nor videos (audio only): counted as items.
    format = "%@ Items Selected";
  }
  NumberFormatter formatter;
  // The English format serves as the lookup key, so it is translated before the number goes in.
  // The number arrives as text already formatted for the locale.
  return formatText(PKAssetsPickerLocalizedString(format),
                    {pkassetsPickerStringFromAssetsCount(formatter, selectedAssets_.size())});
}

CGSize PKAssetsPickerController::imageSizeForContainerSize(CGSize size) {
  // At scale 2, a 70 by 70 point thumbnail becomes 140 by 140 pixels.
  double scale = UIScreen::mainScreen()->scale();
  return CGSize{size.width * scale, size.height * scale};
}

// Hands over the selection and does not close the picker; without a delegate nothing happens.
void PKAssetsPickerController::finishPickingAssets() {
  if (auto d = delegate()) d->assetsPickerControllerDidFinishPickingAssets(this, selectedAssets_);
}

void PKAssetsPickerController::dismiss() {
  if (auto d = delegate()) {
    // True from the delegate means that it has dealt with the cancel itself. Otherwise, or without
    // a delegate, the presenter closes the picker, if there is one.
    if (d->assetsPickerControllerDidCancel(this)) return;
  }
  if (auto* presenter = presentingViewController()) presenter->dismissViewControllerAnimated(true);
}

// ---- containers

UIViewController* PKAssetsPickerController::childViewControllerForStatusBarStyle() const {
  auto split = childSplitViewController();
  return split && !split->viewControllers().empty() ? split->viewControllers().front().get() : nullptr;
}

UIViewController* PKAssetsPickerController::childViewControllerForStatusBarHidden() const {
  auto split = childSplitViewController();
  if (!split || split->viewControllers().empty()) return nullptr;
  // The last column decides here, unlike the status bar style, which follows the first; in a
  // collapsed split view with one column they are the same.
  auto* last = split->viewControllers().back().get();
  if (!isExactlyNavigationController(last)) return nullptr;
  return static_cast<UINavigationController*>(last)->topViewController().get();
}

// True tells UIKit that the collapse has been handled, so it drops the secondary column and the
// album list stays visible instead of the blank detail.
bool PKAssetsPickerController::splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(
    UISplitViewController*, UIViewController*, UIViewController*) {
  return shouldCollapseDetailViewController_;
}

std::shared_ptr<UIViewControllerAnimatedTransitioning>
PKAssetsPickerController::navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
    UINavigationController*, UINavigationControllerOperation operation, UIViewController* from, UIViewController* to) {
  // A push is judged by where it goes and a pop by where it comes from, so the zoom runs only into
  // and out of the pager. Null leaves other moves with the standard animation.
  bool push = operation == UINavigationControllerOperationPush && dynamic_cast<PKAssetsPageViewController*>(to);
  bool pop = operation == UINavigationControllerOperationPop && dynamic_cast<PKAssetsPageViewController*>(from);
  if (!push && !pop) return nullptr;
  auto transition = std::make_shared<PKAssetsViewControllerTransition>();
  transition->setOperation(operation);
  return transition;
}
