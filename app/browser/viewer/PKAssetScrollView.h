// The zoomable content of one pager page: the asset's image, a download progress bar, a waiting
// indicator and the play button; for a video, a player once its item is bound. Taps and playback
// are announced through notifications that the pager observes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIScrollView.h"

class AVPlayer;
class AVPlayerItem;
class PHAsset;
class PKAssetPlayButton;
class Timer;
class UIActivityIndicatorView;
class UIImage;
class UIImageView;
class UIProgressView;
class UITapGestureRecognizer;

inline constexpr const char* PKAssetScrollViewDidTapNotification = "PKAssetScrollViewDidTapNotification";
inline constexpr const char* PKAssetScrollViewPlayerWillPlayNotification =
    "PKAssetScrollViewPlayerWillPlayNotification";
inline constexpr const char* PKAssetScrollViewPlayerWillPauseNotification =
    "PKAssetScrollViewPlayerWillPauseNotification";

class PKAssetScrollView : public UIScrollView, public UIScrollViewDelegate, public UIGestureRecognizerDelegate {
 public:
  // Makes the view, its subviews and its tap recognizers (they need the view's shared pointer).
  static std::shared_ptr<PKAssetScrollView> newAutoLayoutView();
  explicit PKAssetScrollView(CGRect frame = CGRectZero);
  ~PKAssetScrollView() override;

  const std::shared_ptr<PHAsset>& asset() const { return asset_; }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  const std::shared_ptr<AVPlayer>& player() const { return player_; }
  bool didLoadPlayerItem() const { return didLoadPlayerItem_; }
  double perspectiveZoomScale() const { return perspectiveZoomScale_; }
  const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<UIProgressView>& progressView() const { return progressView_; }
  const std::shared_ptr<UIActivityIndicatorView>& activityView() const { return activityView_; }
  const std::shared_ptr<PKAssetPlayButton>& playButton() const { return playButton_; }
  bool shouldUpdateConstraints() const { return shouldUpdateConstraints_; }
  const std::shared_ptr<UITapGestureRecognizer>& singleTap() const { return singleTap_; }
  const std::shared_ptr<UITapGestureRecognizer>& doubleTap() const { return doubleTap_; }

  void bind(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<UIImage>& image,
            const Value::Dictionary& requestInfo);
  void bind(const std::shared_ptr<AVPlayerItem>& playerItem, const Value::Dictionary& requestInfo);
  void setProgress(double progress);
  void mimicProgress();
  void startActivityAnimating();
  void stopActivityAnimating();
  void updateZoomScalesAndZoom(bool zoom);
  bool canPerspectiveZoom() const;
  void playVideo();
  void pauseVideo();
  // What the player's loaded ranges report; the whole item loaded starts playback.
  void playerLoadedTimeRangesDidChange(const std::vector<struct CMTimeRange>& ranges);
  // The player's rate changed (playing above 0, paused at 0).
  void playerRateDidChange(float rate);
  void handleTapping(UIGestureRecognizer& recognizer);
  void zoomWithGestureRecognizer(UIGestureRecognizer& recognizer);

  // How the screen dump shows the viewer: its zoom ("zoom: fitted, scale 0.094", "zoom: zoomed
  // 3.00x, scale 0.281"; a phone-shaped photo opens filling the screen), or that a video does not zoom.
  std::string dumpDescription() const override;

  void updateConstraints() override;
  UIView* viewForZoomingInScrollView(UIScrollView* s) override;
  void scrollViewWillBeginZooming(UIScrollView* s, UIView* v) override;
  void scrollViewDidZoom(UIScrollView* s) override;
  bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer* g, UITouch* touch) override;

 private:
  void addGestureRecognizers();
  void updateContentFrame();
  void zoomToInitialScale();
  void zoomToPerspectiveZoomScaleAnimated(bool animated);
  void zoomToMinimumZoomScaleAnimated(bool animated);
  void zoomToMaximumZoomScaleWithGestureRecognizer(UIGestureRecognizer& recognizer);
  CGRect zoomRectWithScale(double scale) const;
  CGRect zoomRectWithScaleWithCenter(double scale, CGPoint center) const;
  void playerDidLoadItem();
  void unbindPlayerItem();

  std::shared_ptr<PHAsset> asset_;
  std::shared_ptr<UIImage> image_;
  std::shared_ptr<AVPlayer> player_;
  bool didLoadPlayerItem_ = false;
  double perspectiveZoomScale_ = 1;
  std::shared_ptr<UIImageView> imageView_;
  std::shared_ptr<UIProgressView> progressView_;
  std::shared_ptr<UIActivityIndicatorView> activityView_;
  std::shared_ptr<PKAssetPlayButton> playButton_;
  bool shouldUpdateConstraints_ = true;
  bool didSetupConstraints_ = false;
  std::shared_ptr<UITapGestureRecognizer> singleTap_, doubleTap_;
  uint64_t rangesToken_ = 0;
  bool observingResignActive_ = false;
  std::shared_ptr<class CALayer> playerLayer_;
  std::shared_ptr<Timer> mimicTimer_;
};
