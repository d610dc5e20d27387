// The zoomable content of one pager page.
#include "app/browser/viewer/PKAssetScrollView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "app/browser/cells/PKAssetsGridViewCell.h"
#include "app/browser/viewer/PKAssetPlayButton.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/CMTime.h"
#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Timer.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PhotosTypes.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UITouch.h"

namespace {

// Shows one asset in a scroll view that zooms its image view, and plays the asset when it is a
// video. An image bind stores the asset, runs or ends the fake download bar, then derives zoom
// limits from pixel size and bounds. Taps and pinches move the scale between those limits, and
// scrollViewDidZoom recentres the image through updateConstraints. A player item bind waits until
// the item is fully loaded, then starts playback. Views should come from newAutoLayoutView,
// because the tap, timer and player handlers hold weak pointers to the shared view.
constexpr long kActivityIndicatorWhiteLarge = 0;

uint32_t randomNumber() {
  static std::mt19937 engine{std::random_device{}()};
  return static_cast<uint32_t>(engine());
}

// The layer that shows the player's picture (aspect-fit gravity) inside the image view.
class PKPlayerLayer : public CALayer {
 public:
  explicit PKPlayerLayer(std::shared_ptr<AVPlayer> player) : player_(std::move(player)) {}
  const std::shared_ptr<AVPlayer>& player() const { return player_; }
  std::string videoGravity() const { return "AVLayerVideoGravityResizeAspect"; }

 private:
  std::shared_ptr<AVPlayer> player_;
};

}  // namespace

// A view built with the constructor alone has no zoom delegate and no tap recognizers: both need a
// shared owner, which does not exist until make_shared returns. The view is its own delegate
// through a weak pointer, so it does not keep itself alive.
std::shared_ptr<PKAssetScrollView> PKAssetScrollView::newAutoLayoutView() {
  auto view = std::make_shared<PKAssetScrollView>();
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  view->setDelegate(std::weak_ptr<UIScrollViewDelegate>(view));
  view->addGestureRecognizers();
  return view;
}

PKAssetScrollView::PKAssetScrollView(CGRect frame) : UIScrollView(frame) {
  setShowsVerticalScrollIndicator(false);
  setShowsHorizontalScrollIndicator(false);
  setBouncesZoom(true);
  setDecelerationRate(UIScrollViewDecelerationRateFast);

  // Subviews stack in the order they are added, so the bar, the spinner and the play button all
  // draw above the image.
  imageView_ = std::make_shared<UIImageView>();
  imageView_->setIsAccessibilityElement(true);
  imageView_->setAccessibilityTraits(UIAccessibilityTraitImage);
  addSubview(imageView_);

  progressView_ = ::newAutoLayoutView<UIProgressView>();
  addSubview(progressView_);

  activityView_ = ::newAutoLayoutView<UIActivityIndicatorView>(kActivityIndicatorWhiteLarge);
  addSubview(activityView_);

  playButton_ = ::newAutoLayoutView<PKAssetPlayButton>();
  addSubview(playButton_);
}

// The timer and the observers are registered outside the view and would outlive it, so they are
// withdrawn here. A token of 0 means no range observer was added.
PKAssetScrollView::~PKAssetScrollView() {
  if (mimicTimer_) mimicTimer_->invalidate();
  NotificationCenter::defaultCenter()->removeObserver(this);
  if (player_ && player_->currentItem() && rangesToken_)
    player_->currentItem()->removeLoadedTimeRangesObserver(rangesToken_);
}

void PKAssetScrollView::addGestureRecognizers() {
  auto self = sharedAs<PKAssetScrollView>();
  // The view owns the recognizers and they own this handler, so a strong pointer here would form a
  // cycle and the view would never be freed.
  std::weak_ptr<PKAssetScrollView> weak = self;
  auto handler = [weak](UIGestureRecognizer& g) {
    if (auto s = weak.lock()) s->handleTapping(g);
  };
  doubleTap_ = std::make_shared<UITapGestureRecognizer>(handler);
  doubleTap_->setNumberOfTapsRequired(2);
  doubleTap_->setDelegate(std::weak_ptr<UIGestureRecognizerDelegate>(self));
  singleTap_ = std::make_shared<UITapGestureRecognizer>(handler);
  singleTap_->setDelegate(std::weak_ptr<UIGestureRecognizerDelegate>(self));
  // Without this, a double tap would also be reported as a single tap. The cost is that a single
  // tap fires only once a second tap can no longer follow.
  singleTap_->requireGestureRecognizerToFail(doubleTap_);
  addGestureRecognizer(singleTap_);
  addGestureRecognizer(doubleTap_);
}

// Both recognizers ask here. Touches on the play button or its subviews are refused, so pressing
// it neither zooms nor posts the tap notification.
bool PKAssetScrollView::gestureRecognizerShouldReceiveTouch(UIGestureRecognizer*, UITouch* touch) {
  UIView* v = touch ? touch->view() : nullptr;
  return !(v && v->isDescendantOfView(playButton_.get()));
}

void PKAssetScrollView::handleTapping(UIGestureRecognizer& recognizer) {
  // Both kinds of tap are announced, with the recognizer as the object, before a double tap goes
  // on to zoom.
  NotificationCenter::defaultCenter()->postNotificationName(PKAssetScrollViewDidTapNotification, &recognizer);
  if (&recognizer == doubleTap_.get()) zoomWithGestureRecognizer(recognizer);
}

// ---- constraints and frames

void PKAssetScrollView::updateConstraints() {
  // Constraints are installed once, and only when there is a superview to pin to. An earlier pass
  // leaves the flag false so that a later one can install them; the image frame is refreshed on
  // every pass.
  if (!didSetupConstraints_ && superview()) {
    autoPinEdgesToSuperviewEdgesWithInsets(this, UIEdgeInsets{});
    UIView* bar = progressView_.get();
    UIView* image = imageView_.get();
    // The bar prefers the superview's edges but must stay inside the image. With a 300 wide image
    // centred in 400, the stronger limits below hold it between 50 and 350; once the image is 900
    // wide they are slack and the bar spans 0 to 400.
    autoSetPriorityForConstraints(UILayoutPriorityDefaultLow, [&] {
      autoConstrainAttribute(bar, ALEdgeLeading, ALEdgeLeading, superview());
      autoConstrainAttribute(bar, ALEdgeTrailing, ALEdgeTrailing, superview());
      autoConstrainAttribute(bar, ALEdgeBottom, ALEdgeBottom, superview());
    });
    autoSetPriorityForConstraints(UILayoutPriorityDefaultHigh, [&] {
      autoConstrainAttributeWithMultiplier(bar, ALEdgeLeading, ALEdgeLeading, image, 1,
                                           NSLayoutRelationGreaterThanOrEqual);
      autoConstrainAttributeWithMultiplier(bar, ALEdgeTrailing, ALEdgeTrailing, image, 1,
                                           NSLayoutRelationLessThanOrEqual);
      autoConstrainAttributeWithMultiplier(bar, ALEdgeBottom, ALEdgeBottom, image, 1, NSLayoutRelationLessThanOrEqual);
    });
    autoAlignAxis(activityView_.get(), ALAxisHorizontal, superview());
    autoAlignAxis(activityView_.get(), ALAxisVertical, superview());
    autoAlignAxis(playButton_.get(), ALAxisHorizontal, superview());
    autoAlignAxis(playButton_.get(), ALAxisVertical, superview());
    didSetupConstraints_ = true;
  }
  updateContentFrame();
  UIScrollView::updateConstraints();
}

// Centres the image at the current zoom. A 4000x3000 asset at scale 0.1 in 400x800 bounds gets a
// 400x300 frame at (0, 250). The centring lies wholly in the frame, so the offset is reset to
// zero, or it would shift the image again.
void PKAssetScrollView::updateContentFrame() {
  if (!asset_) return;
  CGSize b = bounds().size;
  double z = zoomScale();
  double w = z * static_cast<double>(asset_->pixelWidth());
  double h = z * static_cast<double>(asset_->pixelHeight());
  imageView_->setFrame(CGRectMake((b.width - w) / 2, (b.height - h) / 2, w, h));
  setContentOffset(CGPoint{0, 0});
}

// ---- images

void PKAssetScrollView::bind(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<UIImage>& image,
                             const Value::Dictionary& requestInfo) {
  asset_ = asset;
  imageView_->setAccessibilityLabel(asset ? pkassetsPickerAccessibilityLabel(*asset) : "");
  playButton_->setHidden(asset && pkassetsPickerIsPhoto(*asset));
  bool degraded = requestInfo[PHImageResultIsDegradedKey].boolValue();
  // A degraded image never replaces one already shown.
  if (image_ && degraded) return;
  // Only the first image sets the opening zoom. When the final image replaces a degraded one, the
  // limits are computed again but the user's zoom is kept.
  bool first = image_ == nullptr;
  image_ = image;
  imageView_->setImage(image);
  if (degraded) {
    mimicProgress();
  } else {
    setProgress(1);
  }
  setNeedsUpdateConstraints();
  updateConstraintsIfNeeded();
  updateZoomScalesAndZoom(first);
}

// Moves the bar forward by a random step and schedules the next one, so that it seems to advance
// while only a degraded image is shown. It stays below 0.95; the final image takes it to 1.
void PKAssetScrollView::mimicProgress() {
  double p = progressView_->progress();
  if (p >= 0.95) return;
  long lo = static_cast<long>(p * 100 + 1);
  if (lo >= 95) return;  // the range is empty: the bar keeps its place until the final image
  // From 0.5, lo is 51 and the remainder runs from 0 to 43, so the next value lies between 0.51
  // and 0.94. The check above keeps the modulus at 1 or more.
  double next = static_cast<double>(lo + static_cast<long>(randomNumber() % static_cast<uint32_t>(95 - lo))) / 100.0;
  setProgress(next);
  double delay = 1 + randomNumber() % 2;
  std::weak_ptr<PKAssetScrollView> weak = sharedAs<PKAssetScrollView>();
  // Dropping the pending timer keeps a single chain of steps running, even if several degraded
  // images are bound.
  if (mimicTimer_) mimicTimer_->invalidate();
  // A run-loop timer, as a delayed perform is: it goes with the view or the final image.
  mimicTimer_ = Timer::scheduledTimerWithTimeInterval(delay, false, [weak](Timer&) {
    if (auto self = weak.lock(); self && self->progressView_->progress() < 1 && !self->progressView_->isHidden())
      self->mimicProgress();
  });
}

// Exactly 1 means done: it stops the fake steps, jumps without animation and hides the bar. Any
// other value shows the bar again.
void PKAssetScrollView::setProgress(double progress) {
  if (progress == 1 && mimicTimer_) {
    mimicTimer_->invalidate();
    mimicTimer_.reset();
  }
  progressView_->setProgressAnimated(static_cast<float>(progress), progress < 1);
  progressView_->setHidden(progress == 1);
}

// ---- zoom

void PKAssetScrollView::updateZoomScalesAndZoom(bool zoom) {
  if (!asset_ || asset_->pixelWidth() == 0 || asset_->pixelHeight() == 0) return;
  CGSize b = bounds().size;
  double sx = b.width / static_cast<double>(asset_->pixelWidth());
  double sy = b.height / static_cast<double>(asset_->pixelHeight());
  double minimum = std::min(sx, sy);
  setMinimumZoomScale(minimum);
  setMaximumZoomScale(pkassetsPickerIsVideo(*asset_) ? minimum : 3 * minimum);
  perspectiveZoomScale_ = b.width > b.height ? sx : sy;
  if (zoom) zoomToInitialScale();
}

std::string PKAssetScrollView::dumpDescription() const {
  if (!asset_) return "";
  if (pkassetsPickerIsVideo(*asset_)) return "video: does not zoom";
  const double scale = zoomScale(), fitted = minimumZoomScale();
  // Scales compared as the zoom arithmetic leaves them, which may differ in the last bits.
  auto at = [scale](double other) { return std::fabs(scale - other) <= 1e-9 * std::max(1.0, other); };
  char text[96];
  // A minimum of zero or less also takes this branch, which keeps the other one from dividing by
  // it.
  if (at(fitted) || fitted <= 0) {
    std::snprintf(text, sizeof text, "zoom: fitted, scale %.3f", scale);
  } else {
    std::snprintf(text, sizeof text, "zoom: %s %.2fx, scale %.3f",
                  at(perspectiveZoomScale_) ? "filling the screen" : "zoomed", scale / fitted, scale);
  }
  return text;
}

// Compares aspect ratios relative to the bounds. In 400x800 (0.5), a 900x1600 photo (0.5625)
// differs by 0.125 and passes, while a 3000x4000 one (0.75) differs by 0.5 and is only fitted.
bool PKAssetScrollView::canPerspectiveZoom() const {
  if (!asset_ || asset_->pixelHeight() == 0) return false;
  CGSize b = bounds().size;
  if (b.height == 0 || b.width == 0) return false;
  double a = static_cast<double>(asset_->pixelWidth()) / static_cast<double>(asset_->pixelHeight());
  double r = b.width / b.height;
  return std::fabs((a - r) / r) < static_cast<double>(0.2f);
}

void PKAssetScrollView::zoomToInitialScale() {
  if (canPerspectiveZoom()) {
    zoomToPerspectiveZoomScaleAnimated(false);
  } else {
    zoomToMinimumZoomScaleAnimated(false);
  }
}

// The rectangle is in the image view's unzoomed coordinates, which are asset pixels. For 900x1600
// in 400x800 at scale 0.5 it is 800x1600 at (50, 0), so zooming to it crops 50 pixels from each
// side.
CGRect PKAssetScrollView::zoomRectWithScale(double scale) const {
  CGSize b = bounds().size;
  double w = b.width / scale, h = b.height / scale;
  double aw = asset_ ? static_cast<double>(asset_->pixelWidth()) : 0;
  double ah = asset_ ? static_cast<double>(asset_->pixelHeight()) : 0;
  return CGRectMake((aw - w) / 2, (ah - h) / 2, w, h);
}

void PKAssetScrollView::zoomToPerspectiveZoomScaleAnimated(bool animated) {
  zoomToRect(zoomRectWithScale(perspectiveZoomScale_), animated);
}

void PKAssetScrollView::zoomToMinimumZoomScaleAnimated(bool animated) {
  setZoomScaleAnimated(minimumZoomScale(), animated);
}

CGRect PKAssetScrollView::zoomRectWithScaleWithCenter(double scale, CGPoint center) const {
  CGPoint c = imageView_->convertPointFromView(center, this);
  CGRect f = imageView_->frame();
  double w = f.size.width / scale, h = f.size.height / scale;
  return CGRectMake(c.x - w / 2, c.y - h / 2, w, h);
}

void PKAssetScrollView::zoomToMaximumZoomScaleWithGestureRecognizer(UIGestureRecognizer& recognizer) {
  CGPoint c = recognizer.locationInView(recognizer.view());
  if (recognizer.view() && recognizer.view() != this) c = convertPointFromView(c, recognizer.view());
  CGRect rect = zoomRectWithScaleWithCenter(maximumZoomScale(), c);
  // zoomToRect reports back through scrollViewDidZoom, which would otherwise recentre the image
  // and zero the offset, losing the tapped point. The flag stays false until
  // scrollViewWillBeginZooming sets it again.
  shouldUpdateConstraints_ = false;
  UIView::animateWithDurationAnimations(0.3, [&] {
    zoomToRect(rect, false);
    CGRect f = imageView_->frame();
    // Recentring is off here, so the image is moved to the content origin, where scroll offsets
    // can reach all of it.
    imageView_->setFrame(CGRectMake(0, 0, f.size.width, f.size.height));
  });
}

// When the photo nearly matches the screen's shape, a double tap goes to the perspective scale
// from any other scale in range, and from there to the maximum. With 0.444, 0.5 and 1.333 as
// minimum, perspective and maximum, 0.444 leads to 0.5, 0.5 to 1.333, and 1.333 back to 0.5. Other
// photos switch between maximum and minimum.
void PKAssetScrollView::zoomWithGestureRecognizer(UIGestureRecognizer& recognizer) {
  double z = zoomScale();
  double minimum = minimumZoomScale(), maximum = maximumZoomScale();
  if (minimum == maximum) return;
  if (canPerspectiveZoom()) {
    if ((z >= minimum && z < perspectiveZoomScale_) || (z <= maximum && z > perspectiveZoomScale_)) {
      zoomToPerspectiveZoomScaleAnimated(true);
    } else {
      zoomToMaximumZoomScaleWithGestureRecognizer(recognizer);
    }
    return;
  }
  if (z >= maximum) {
    zoomToMinimumZoomScaleAnimated(true);
  } else {
    zoomToMaximumZoomScaleWithGestureRecognizer(recognizer);
  }
}

UIView* PKAssetScrollView::viewForZoomingInScrollView(UIScrollView*) { return imageView_.get(); }

void PKAssetScrollView::scrollViewWillBeginZooming(UIScrollView*, UIView*) { shouldUpdateConstraints_ = true; }

void PKAssetScrollView::scrollViewDidZoom(UIScrollView*) {
  // At exactly the perspective scale the image cannot be dragged inside this view.
  setScrollEnabled(zoomScale() != perspectiveZoomScale_);
  if (shouldUpdateConstraints_) {
    setNeedsUpdateConstraints();
    updateConstraintsIfNeeded();
  }
}

// ---- video

void PKAssetScrollView::startActivityAnimating() {
  playButton_->setHidden(true);
  activityView_->startAnimating();
  NotificationCenter::defaultCenter()->postNotificationName(PKAssetScrollViewPlayerWillPlayNotification, nullptr);
}

void PKAssetScrollView::stopActivityAnimating() {
  playButton_->setHidden(false);
  activityView_->stopAnimating();
  NotificationCenter::defaultCenter()->postNotificationName(PKAssetScrollViewPlayerWillPauseNotification, nullptr);
}

void PKAssetScrollView::bind(const std::shared_ptr<AVPlayerItem>& playerItem, const Value::Dictionary&) {
  // Releasing the previous item first leaves at most one player layer and one set of observers.
  unbindPlayerItem();
  player_ = AVPlayer::playerWithPlayerItem(playerItem);
  playerLayer_ = std::make_shared<PKPlayerLayer>(player_);
  playerLayer_->setFrame(imageView_->layer()->bounds());
  imageView_->layer()->addSublayer(playerLayer_);
  std::weak_ptr<PKAssetScrollView> weak = sharedAs<PKAssetScrollView>();
  NotificationCenter::defaultCenter()->addObserver(
      this,
      [weak](const Notification&) {
        if (auto self = weak.lock()) self->pauseVideo();
      },
      UIApplicationWillResignActiveNotification, nullptr);
  observingResignActive_ = true;
  if (playerItem) {
    rangesToken_ = playerItem->addLoadedTimeRangesObserver([weak](const std::vector<CMTimeRange>& ranges) {
      // The report is passed to the main queue because it leads to view changes. The weak pointer
      // is locked only there, as the view may be gone by then.
      DispatchQueue::main()->async([weak, ranges] {
        if (auto self = weak.lock()) self->playerLoadedTimeRangesDidChange(ranges);
      });
    });
  }
}

// Only the first range is compared with the whole item. For a 10 second item, one 10 second range
// counts as loaded, while two separate 4 second ranges do not.
void PKAssetScrollView::playerLoadedTimeRangesDidChange(const std::vector<CMTimeRange>& ranges) {
  if (ranges.empty() || !player_ || !player_->currentItem()) return;
  if (CMTimeCompare(ranges.front().duration, player_->currentItem()->duration()) == 0) playerDidLoadItem();
}

void PKAssetScrollView::playerDidLoadItem() {
  // Later range reports must not get past this point, or they would restart a video the user has
  // paused.
  if (didLoadPlayerItem_) return;
  didLoadPlayerItem_ = true;
  activityView_->stopAnimating();
  playVideo();
}

void PKAssetScrollView::playVideo() {
  if (!didLoadPlayerItem_ || !player_) return;
  // A video that has reached its end is rewound, so that play starts it over.
  if (player_->currentItem() && CMTimeCompare(player_->currentTime(), player_->currentItem()->duration()) == 0) {
    player_->seekToTime(kCMTimeZero);
  }
  NotificationCenter::defaultCenter()->postNotificationName(PKAssetScrollViewPlayerWillPlayNotification, nullptr);
  player_->play();
  playerRateDidChange(player_->rate());
}

void PKAssetScrollView::pauseVideo() {
  // Pausing before the item has loaded cancels the wait. With the player dropped, a range report
  // still queued finds none and cannot start playback.
  if (!didLoadPlayerItem_) {
    stopActivityAnimating();
    unbindPlayerItem();
    return;
  }
  NotificationCenter::defaultCenter()->postNotificationName(PKAssetScrollViewPlayerWillPauseNotification, nullptr);
  if (player_) {
    player_->pause();
    playerRateDidChange(player_->rate());
  }
}

// playVideo and pauseVideo call this right after changing the player, so the controls follow the
// actual rate. A playing video also completes the bar, which ends the fake steps.
void PKAssetScrollView::playerRateDidChange(float rate) {
  if (rate > 0) {
    setProgress(1);
    playButton_->setHidden(true);
    activityView_->stopAnimating();
  } else {
    playButton_->setHidden(false);
  }
}

void PKAssetScrollView::unbindPlayerItem() {
  if (observingResignActive_) {
    NotificationCenter::defaultCenter()->removeObserver(this, UIApplicationWillResignActiveNotification, nullptr);
    observingResignActive_ = false;
  }
  // The range observer can be removed only through the item, so this has to come before the player
  // is released.
  if (player_ && player_->currentItem() && rangesToken_)
    player_->currentItem()->removeLoadedTimeRangesObserver(rangesToken_);
  rangesToken_ = 0;
  if (playerLayer_) {
    playerLayer_->removeFromSuperlayer();
    playerLayer_.reset();
  }
  player_.reset();
}
