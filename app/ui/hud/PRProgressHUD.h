// The heads-up progress overlay: covers a host view, shows a bezel with an indicator, a label,
// a details label and an optional button, and is shown and hidden with animation, shaped by a
// grace time, a minimum show time and a delayed hide. Main thread only.
//
//   auto hud = PRProgressHUD::showHUDAddedTo(controller->view().get(), true);
//   hud->setMode(PRProgressHUDModeIndeterminate);
//   hud->label()->setText("Processing");
//   ... later, on the main queue:
//   hud->hideAnimated(true);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/hud/PRBackgroundView.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIView.h"

class UIButton;
class UIColor;
class UIFont;
class UILabel;
class Progress;
class Timer;
class DisplayLink;
class DispatchQueue;
class PRProgressHUD;
class PRProgressHUDRoundedButton;

using PRProgressHUDMode = long;
inline constexpr PRProgressHUDMode PRProgressHUDModeIndeterminate = 0;
inline constexpr PRProgressHUDMode PRProgressHUDModeDeterminate = 1;
inline constexpr PRProgressHUDMode PRProgressHUDModeDeterminateHorizontalBar = 2;
inline constexpr PRProgressHUDMode PRProgressHUDModeAnnularDeterminate = 3;
inline constexpr PRProgressHUDMode PRProgressHUDModeCustomView = 4;
inline constexpr PRProgressHUDMode PRProgressHUDModeText = 5;

using PRProgressHUDAnimation = long;
inline constexpr PRProgressHUDAnimation PRProgressHUDAnimationFade = 0;
inline constexpr PRProgressHUDAnimation PRProgressHUDAnimationZoom = 1;
inline constexpr PRProgressHUDAnimation PRProgressHUDAnimationZoomOut = 2;
inline constexpr PRProgressHUDAnimation PRProgressHUDAnimationZoomIn = 3;

class PRProgressHUDDelegate {
 public:
  virtual ~PRProgressHUDDelegate() = default;
  // After each finish of a hide.
  virtual void hudWasHidden(PRProgressHUD* hud) { (void)hud; }
};

class PRProgressHUD : public UIView {
 public:
  using CompletionBlock = std::function<void()>;

  explicit PRProgressHUD(CGRect frame);
  ~PRProgressHUD() override;
  // A HUD covering the view's bounds (not yet added to it).
  static std::shared_ptr<PRProgressHUD> initWithView(UIView* view);
  static std::shared_ptr<PRProgressHUD> initWithWindow(UIView* window) { return initWithView(window); }

  // A new HUD added as the view's last subview, removed from it when hidden, and shown.
  static std::shared_ptr<PRProgressHUD> showHUDAddedTo(UIView* view, bool animated);
  // Hides the front-most unfinished HUD of the view; false when there is none.
  static bool hideHUDForView(UIView* view, bool animated);
  // The front-most HUD of the view that is not finished, or null.
  static std::shared_ptr<PRProgressHUD> HUDForView(UIView* view);
  // Every HUD among the view's subviews, in subview order, finished or not.
  static std::vector<std::shared_ptr<PRProgressHUD>> allHUDsForView(UIView* view);
  static unsigned long hideAllHUDsForView(UIView* view, bool animated);

  void showAnimated(bool animated);
  void hideAnimated(bool animated);
  void hideAnimatedAfterDelay(bool animated, double delay);
  // Runs the block on the queue (the default global queue when null) while the HUD shows, then
  // hides it on the main queue; the completion becomes the HUD's completion block.
  void showAnimatedWhileExecutingBlock(bool animated, std::function<void()> block,
                                       std::shared_ptr<DispatchQueue> queue = nullptr,
                                       CompletionBlock completion = nullptr);
  // Old-style names.
  void show(bool animated) { showAnimated(animated); }
  void hide(bool animated) { hideAnimated(animated); }
  void hideAfterDelay(bool animated, double delay) { hideAnimatedAfterDelay(animated, delay); }

  // Unretained in spirit: held weakly.
  std::shared_ptr<PRProgressHUDDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PRProgressHUDDelegate> d) { delegate_ = std::move(d); }
  CompletionBlock completionBlock() const { return completionBlock_; }
  void setCompletionBlock(CompletionBlock b) { completionBlock_ = std::move(b); }
  double graceTime() const { return graceTime_; }
  void setGraceTime(double t) { graceTime_ = t; }
  double minShowTime() const { return minShowTime_; }
  void setMinShowTime(double t) { minShowTime_ = t; }
  bool removeFromSuperViewOnHide() const { return removeFromSuperViewOnHide_; }
  void setRemoveFromSuperViewOnHide(bool r) { removeFromSuperViewOnHide_ = r; }

  PRProgressHUDMode mode() const { return mode_; }
  void setMode(PRProgressHUDMode mode);
  const std::shared_ptr<UIColor>& contentColor() const { return contentColor_; }
  void setContentColor(std::shared_ptr<UIColor> color);
  PRProgressHUDAnimation animationType() const { return animationType_; }
  void setAnimationType(PRProgressHUDAnimation t) { animationType_ = t; }
  CGPoint offset() const { return offset_; }
  void setOffset(CGPoint offset);
  double margin() const { return margin_; }
  void setMargin(double margin);
  CGSize minSize() const { return minSize_; }
  void setMinSize(CGSize size);
  bool isSquare() const { return square_; }
  void setSquare(bool square);
  bool areDefaultMotionEffectsEnabled() const { return defaultMotionEffectsEnabled_; }
  void setDefaultMotionEffectsEnabled(bool enabled);
  float progress() const { return progress_; }
  void setProgress(float progress);
  const std::shared_ptr<Progress>& progressObject() const { return progressObject_; }
  void setProgressObject(std::shared_ptr<Progress> progress);
  double opacity() const { return opacity_; }
  void setOpacity(double o) { opacity_ = o; }
  const std::shared_ptr<UIColor>& activityIndicatorColor() const { return activityIndicatorColor_; }
  void setActivityIndicatorColor(std::shared_ptr<UIColor> color);

  const std::shared_ptr<PRBackgroundView>& bezelView() const { return bezelView_; }
  const std::shared_ptr<PRBackgroundView>& backgroundView() const { return backgroundView_; }
  const std::shared_ptr<UIView>& customView() const { return customView_; }
  void setCustomView(std::shared_ptr<UIView> view);
  const std::shared_ptr<UILabel>& label() const { return label_; }
  const std::shared_ptr<UILabel>& detailsLabel() const { return detailsLabel_; }
  std::shared_ptr<UIButton> button() const;
  // The current indicator (null in text mode).
  const std::shared_ptr<UIView>& indicator() const { return indicator_; }

  // The screen dump names the overlay by its label: progress "Processing".
  std::string dumpDescription() const override;

  // Old-style accessors.
  std::string labelText() const;
  void setLabelText(std::string text);
  std::shared_ptr<UIFont> labelFont() const;
  void setLabelFont(std::shared_ptr<UIFont> font);
  std::shared_ptr<UIColor> labelColor() const;
  void setLabelColor(std::shared_ptr<UIColor> color);
  std::string detailsLabelText() const;
  void setDetailsLabelText(std::string text);
  std::shared_ptr<UIFont> detailsLabelFont() const;
  void setDetailsLabelFont(std::shared_ptr<UIFont> font);
  std::shared_ptr<UIColor> detailsLabelColor() const;
  void setDetailsLabelColor(std::shared_ptr<UIColor> color);
  std::shared_ptr<UIColor> color() const;
  void setColor(std::shared_ptr<UIColor> color);
  double xOffset() const { return offset_.x; }
  void setXOffset(double x) { setOffset({x, offset_.y}); }
  double yOffset() const { return offset_.y; }
  void setYOffset(double y) { setOffset({offset_.x, y}); }
  double cornerRadius() const;
  void setCornerRadius(double radius);
  bool dimBackground() const;
  void setDimBackground(bool dim);
  CGSize size() const;

  // State, for the finding class methods and for tests.
  bool isFinished() const { return finished_; }
  bool isTaskInProgress() const { return taskInProgress_; }
  bool hasShowStarted() const { return showStarted_ >= 0; }
  const NSLayoutConstraint::List& bezelConstraints() const { return bezelConstraints_; }
  const NSLayoutConstraint::List& paddingConstraints() const { return paddingConstraints_; }

  void updateConstraints() override;
  void layoutSubviews() override;
  void didMoveToSuperview() override;

 private:
  void setupViews();
  void updateIndicators();
  void updateViewsForColor(const std::shared_ptr<UIColor>& color);
  void updateBezelMotionEffects();
  void updatePaddingConstraints();
  void updateForCurrentOrientation();
  void setProgressDisplayLinkEnabled(bool enabled);
  void setProgressObjectDisplayLink(const std::shared_ptr<DisplayLink>& link);
  void updateProgressFromProgressObject();
  void showUsingAnimation(bool animated);
  void hideUsingAnimation(bool animated);
  void animateIn(bool animatingIn, PRProgressHUDAnimation type, std::function<void(bool)> completion);
  void done();
  void cleanUp();
  std::shared_ptr<Timer> scheduleTimer(double interval, void (PRProgressHUD::*handler)(Timer&), bool userInfo = false);
  void handleGraceTimer(Timer& timer);
  void handleMinShowTimer(Timer& timer);
  void handleHideTimer(Timer& timer);

  std::weak_ptr<PRProgressHUDDelegate> delegate_;
  CompletionBlock completionBlock_;
  double graceTime_ = 0;
  double minShowTime_ = 0;
  // Held from the show to the end of the hide: the card is work in progress on screen.
  std::shared_ptr<const void> activity_;
  bool removeFromSuperViewOnHide_ = false;
  PRProgressHUDMode mode_ = PRProgressHUDModeIndeterminate;
  std::shared_ptr<UIColor> contentColor_;
  PRProgressHUDAnimation animationType_ = PRProgressHUDAnimationFade;
  CGPoint offset_;
  double margin_ = 20;
  CGSize minSize_;
  bool square_ = false;
  bool defaultMotionEffectsEnabled_ = true;
  float progress_ = 0;
  std::shared_ptr<Progress> progressObject_;
  double opacity_ = 1.0;
  std::shared_ptr<UIColor> activityIndicatorColor_;

  std::shared_ptr<PRBackgroundView> bezelView_, backgroundView_;
  std::shared_ptr<UIView> customView_;
  std::shared_ptr<UILabel> label_, detailsLabel_;
  std::shared_ptr<PRProgressHUDRoundedButton> button_;
  std::shared_ptr<UIView> topSpacer_, bottomSpacer_;
  std::shared_ptr<UIView> indicator_;

  bool useAnimation_ = false;
  bool finished_ = false;
  bool taskInProgress_ = false;
  double showStarted_ = -1;  // wall time the HUD became visible; negative while not shown
  NSLayoutConstraint::List paddingConstraints_, bezelConstraints_;
  bool hasBezelConstraints_ = false;
  // The run loop owns the timers and the refresh link.
  std::weak_ptr<Timer> graceTimer_, minShowTimer_, hideDelayTimer_;
  std::weak_ptr<DisplayLink> progressObjectDisplayLink_;
};
