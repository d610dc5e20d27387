// One page of the pager.
#include "app/browser/viewer/PKAssetItemViewController.h"

#include "app/browser/viewer/PKAssetPlayButton.h"
#include "app/browser/viewer/PKAssetScrollView.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "platform/avfoundation/AVPlayerItem.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHImageRequestOptions.h"
#include "platform/photos/PHVideoRequestOptions.h"
#include "platform/uikit/UIAlertAction.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

namespace {
// Loads one asset for display: the image is requested each time the page is about to appear, the
// player item only when play is pressed and no player exists yet. Results hop to the main queue
// through weak pointers, so a page that has gone is skipped, and then either bind to the scroll
// view or raise an alert. errorIn helps to choose: a missing or null entry means no error, while
// an entry of another type still counts as a failure and becomes a generic internal error. Leaving
// the page pauses playback and cancels the requests.
std::shared_ptr<Error> errorIn(const Value::Dictionary& info) {
  const Value* v = info.find(PHImageErrorKey);
  if (!v || v->isNull()) return nullptr;
  auto error = v->asObject<Error>();
  return error ? error : std::make_shared<Error>(PHPhotosErrorDomain, PHPhotosErrorInternalError);
}
}  // namespace

PKAssetItemViewController::PKAssetItemViewController(std::shared_ptr<PHAsset> asset)
    : asset_(std::move(asset)), imageManager_(PHImageManager::defaultManager()) {
  // The name must match the one given to addTarget in viewDidLoad, or a tap finds no action. Plain
  // this is captured because a weak pointer to the page cannot be made inside its constructor.
  registerAction("playAsset:", [this](const std::any&) { playAsset(); });
}

std::shared_ptr<PKAssetItemViewController>
PKAssetItemViewController::assetItemViewControllerForAsset(const std::shared_ptr<PHAsset>& asset) {
  return std::make_shared<PKAssetItemViewController>(asset);
}

std::shared_ptr<UIImage> PKAssetItemViewController::image() const {
  // The request's callback writes image_ under the same lock. Returning a copy of the pointer
  // keeps the image alive for the caller even if a later delivery replaces it.
  std::lock_guard<std::mutex> lock(imageMutex_);
  return image_;
}

void PKAssetItemViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  scrollView_ = PKAssetScrollView::newAutoLayoutView();
  // sharedAs needs the page to be owned by a shared pointer, which holds by the time the view
  // loads.
  scrollView_->playButton()->addTarget(sharedAs<UIResponder>(), "playAsset:", UIControlEventTouchUpInside);
  view()->addSubview(scrollView_);
  scrollView_->setFrame(view()->bounds());
  view()->layoutIfNeeded();
}

void PKAssetItemViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Asked for on each appearance because viewWillDisappear cancels the request, so a page that is
  // left half loaded starts again when it comes back.
  requestAssetImage();
}

void PKAssetItemViewController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  // What the edge constraints resolve to.
  scrollView_->setFrame(view()->bounds());
  scrollView_->setNeedsUpdateConstraints();
  scrollView_->updateConstraintsIfNeeded();
}

void PKAssetItemViewController::viewWillTransitionToSize(CGSize size,
                                                         UIViewControllerTransitionCoordinator* coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  // Without a coordinator there is no animation to join, so the zoom is left alone.
  if (!coordinator) return;
  std::weak_ptr<PKAssetItemViewController> weak = sharedAs<PKAssetItemViewController>();
  coordinator->animateAlongsideTransition(
      [weak](UIViewControllerTransitionCoordinatorContext*) {
        // Zoom scales depend on the view's size, so they are worked out again inside the size
        // animation and the image changes together with its surroundings.
        if (auto self = weak.lock()) self->scrollView_->updateZoomScalesAndZoom(true);
      },
      nullptr);
}

void PKAssetItemViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  pauseAsset();
  cancelRequestAsset();
}

void PKAssetItemViewController::playAsset() {
  // Before the view loads there is no scroll view; that case takes the request branch, which loads
  // the view first.
  if (scrollView_ && scrollView_->player()) {
    scrollView_->playVideo();
  } else {
    requestAssetPlayerItem();
  }
}

void PKAssetItemViewController::pauseAsset() {
  if (scrollView_ && scrollView_->player()) {
    scrollView_->pauseVideo();
  } else {
    // With no player yet, the item may still be loading after a tap on play, so pausing means
    // withdrawing that request.
    cancelRequestPlayerItem();
  }
}

void PKAssetItemViewController::requestAssetImage() {
  // This method can be called before the page is shown. scrollView_ is created in viewDidLoad, so
  // the next line would dereference null without this.
  if (!isViewLoaded()) loadViewIfNeeded();
  scrollView_->setProgress(0);
  CGRect screen = UIScreen::mainScreen()->bounds();
  double scale = UIScreen::mainScreen()->scale();
  // Points times scale gives pixels: a 375 x 812 screen at scale 3 asks for 1125 x 2436. Asking in
  // points would give a blurred image.
  CGSize target{screen.size.width * scale, screen.size.height * scale};
  std::weak_ptr<PKAssetItemViewController> weak = sharedAs<PKAssetItemViewController>();
  auto options = std::make_shared<PHImageRequestOptions>();
  // Lets Photos download an asset that is not stored on the device; the progress handler reports
  // on that download.
  options->setNetworkAccessAllowed(true);
  options->setProgressHandler([weak](double progress, const std::shared_ptr<Error>&, bool*, const Value::Dictionary&) {
    // Photos may call the handler on another thread, and views may be touched only on the main
    // one.
    DispatchQueue::main()->async([weak, progress] {
      if (auto self = weak.lock()) self->scrollView_->setProgress(progress);
    });
  });
  // The copy goes into the callback, so the asset passed to bind is the one this request was made
  // for.
  auto asset = asset_;
  imageRequestID_ = imageManager_->requestImageForAsset(
      asset_, target, PHImageContentModeAspectFit, options,
      [weak, asset](const std::shared_ptr<UIImage>& result, const Value::Dictionary& info) {
        auto self = weak.lock();
        if (!self) return;
        {
          // Stored before the hop to the main queue, so image() can return it before the scroll
          // view shows it. Photos may deliver more than once, a rough image and then a better one,
          // and the last delivery wins.
          std::lock_guard<std::mutex> lock(self->imageMutex_);
          self->image_ = result;
        }
        DispatchQueue::main()->async([weak, asset, result, info] {
          auto me = weak.lock();
          if (!me) return;
          // Checked before binding, so a result that comes with an error never reaches the scroll
          // view.
          if (auto error = errorIn(info)) {
            me->showRequestImageError(*error, "");
          } else {
            me->scrollView_->bind(asset, result, info);
          }
        });
      });
}

void PKAssetItemViewController::requestAssetPlayerItem() {
  if (!isViewLoaded()) loadViewIfNeeded();
  // Stopped again by showRequestVideoError on failure and by cancelRequestPlayerItem on
  // cancellation.
  scrollView_->startActivityAnimating();
  auto options = std::make_shared<PHVideoRequestOptions>();
  options->setNetworkAccessAllowed(true);
  options->setProgressHandler([](double, const std::shared_ptr<Error>&, bool*, const Value::Dictionary&) {
    DispatchQueue::main()->async([] {});
  });
  std::weak_ptr<PKAssetItemViewController> weak = sharedAs<PKAssetItemViewController>();
  playerItemRequestID_ = imageManager_->requestPlayerItemForVideo(
      asset_, options, [weak](const std::shared_ptr<AVPlayerItem>& item, const Value::Dictionary& info) {
        DispatchQueue::main()->async([weak, item, info] {
          auto self = weak.lock();
          if (!self) return;
          auto error = errorIn(info);
          // A null item without an error is a failure too; the generic error then supplies the
          // alert's message.
          if (error || !item) {
            Error failure = error ? *error : Error(PHPhotosErrorDomain, PHPhotosErrorInternalError);
            self->showRequestVideoError(failure, PKAssetsPickerLocalizedString("Cannot Play Stream Video"));
          } else {
            self->scrollView_->bind(item, info);
          }
        });
      });
}

void PKAssetItemViewController::cancelRequestAsset() {
  cancelRequestImage();
  cancelRequestPlayerItem();
}

void PKAssetItemViewController::cancelRequestImage() {
  // Zero means no image request was made, so there is nothing to cancel and the progress stays
  // untouched.
  if (imageRequestID_ == 0) return;
  if (scrollView_) scrollView_->setProgress(1);
  imageManager_->cancelImageRequest(imageRequestID_);
}

void PKAssetItemViewController::cancelRequestPlayerItem() {
  if (playerItemRequestID_ == 0) return;
  if (scrollView_) scrollView_->stopActivityAnimating();
  // Photos cancels video requests through the same call, as both kinds share one ID type.
  imageManager_->cancelImageRequest(playerItemRequestID_);
}

void PKAssetItemViewController::showRequestImageError(const Error& error, const std::string& title) {
  scrollView_->setProgress(1);
  showRequestError(error, title);
}

void PKAssetItemViewController::showRequestVideoError(const Error& error, const std::string& title) {
  scrollView_->stopActivityAnimating();
  showRequestError(error, title);
}

void PKAssetItemViewController::showRequestError(const Error& error, const std::string& title) {
  auto alert =
      UIAlertController::alertControllerWithTitle(title, error.localizedDescription(), UIAlertControllerStyleAlert);
  // The null handler adds no work to the button; UIKit dismisses the alert on its own.
  alert->addAction(
      UIAlertAction::actionWithTitle(PKAssetsPickerLocalizedString("OK"), UIAlertActionStyleDefault, nullptr));
  presentViewController(alert, true);
}
