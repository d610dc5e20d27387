// A scroll view: content offset (the bounds origin), size and insets, zoom scales with the
// delegate's zooming view, paging and bounce flags, and the delegate's callbacks.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

class UIScrollView;
class UIPanGestureRecognizer;

class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(UIScrollView* s) { (void)s; }
  virtual void scrollViewDidZoom(UIScrollView* s) { (void)s; }
  virtual void scrollViewWillBeginDragging(UIScrollView* s) { (void)s; }
  virtual void scrollViewWillEndDragging(UIScrollView* s, CGPoint velocity, CGPoint* target) {
    (void)s;
    (void)velocity;
    (void)target;
  }
  virtual void scrollViewDidEndDragging(UIScrollView* s, bool decelerate) {
    (void)s;
    (void)decelerate;
  }
  virtual void scrollViewDidEndDecelerating(UIScrollView* s) { (void)s; }
  virtual void scrollViewDidEndScrollingAnimation(UIScrollView* s) { (void)s; }
  virtual UIView* viewForZoomingInScrollView(UIScrollView* s) {
    (void)s;
    return nullptr;
  }
  virtual void scrollViewWillBeginZooming(UIScrollView* s, UIView* v) {
    (void)s;
    (void)v;
  }
  virtual void scrollViewDidEndZooming(UIScrollView* s, UIView* v, double scale) {
    (void)s;
    (void)v;
    (void)scale;
  }
  virtual bool scrollViewShouldScrollToTop(UIScrollView* s) {
    (void)s;
    return true;
  }
};

inline constexpr double UIScrollViewDecelerationRateNormal = 0.998;
inline constexpr double UIScrollViewDecelerationRateFast = 0.99;

using UIScrollViewKeyboardDismissMode = long;
inline constexpr UIScrollViewKeyboardDismissMode UIScrollViewKeyboardDismissModeNone = 0;
inline constexpr UIScrollViewKeyboardDismissMode UIScrollViewKeyboardDismissModeOnDrag = 1;
inline constexpr UIScrollViewKeyboardDismissMode UIScrollViewKeyboardDismissModeInteractive = 2;

class UIScrollView : public UIView {
 public:
  UIScrollView();
  explicit UIScrollView(CGRect frame);

  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint p);
  void setContentOffsetAnimated(CGPoint p, bool animated);
  CGSize contentSize() const { return contentSize_; }
  virtual void setContentSize(CGSize s) { contentSize_ = s; }
  UIEdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(UIEdgeInsets i) { contentInset_ = i; }
  UIEdgeInsets adjustedContentInset() const;
  // The size of the window onto the content that scrolling moves: the bounds' size, or what a
  // list shows when constraints alone place it. Every clamp and every page of a drag use it, so
  // that scrolling to an end leaves the last screenful in sight.
  virtual CGSize visibleSize() const { return bounds().size; }
  UIEdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
  void setScrollIndicatorInsets(UIEdgeInsets i) { indicatorInsets_ = i; }
  long contentInsetAdjustmentBehavior() const { return adjustmentBehavior_; }
  void setContentInsetAdjustmentBehavior(long b) { adjustmentBehavior_ = b; }
  // Scrolls just enough to show the rectangle (content coordinates).
  void scrollRectToVisible(CGRect rect, bool animated);

  double zoomScale() const { return zoomScale_; }
  void setZoomScale(double s) { setZoomScaleAnimated(s, false); }
  void setZoomScaleAnimated(double s, bool animated);
  double minimumZoomScale() const { return minimumZoomScale_; }
  void setMinimumZoomScale(double s) { minimumZoomScale_ = s; }
  double maximumZoomScale() const { return maximumZoomScale_; }
  void setMaximumZoomScale(double s) { maximumZoomScale_ = s; }
  // Zooms so that the rectangle (in the zooming view's coordinates) fills the bounds.
  void zoomToRect(CGRect rect, bool animated);
  bool isZooming() const { return false; }
  bool bouncesZoom() const { return bouncesZoom_; }
  void setBouncesZoom(bool b) { bouncesZoom_ = b; }

  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p) { paging_ = p; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e) { scrollEnabled_ = e; }
  bool bounces() const { return bounces_; }
  void setBounces(bool b) { bounces_ = b; }
  bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
  void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
  bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
  void setAlwaysBounceHorizontal(bool b) { alwaysBounceHorizontal_ = b; }
  bool showsVerticalScrollIndicator() const { return showsV_; }
  void setShowsVerticalScrollIndicator(bool s) { showsV_ = s; }
  bool showsHorizontalScrollIndicator() const { return showsH_; }
  void setShowsHorizontalScrollIndicator(bool s) { showsH_ = s; }
  double decelerationRate() const { return deceleration_; }
  void setDecelerationRate(double r) { deceleration_ = r; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool s) { scrollsToTop_ = s; }
  // OnDrag (1) and Interactive (2) end editing inside the scroll view when the user starts a drag.
  UIScrollViewKeyboardDismissMode keyboardDismissMode() const { return keyboardDismissMode_; }
  void setKeyboardDismissMode(UIScrollViewKeyboardDismissMode mode) { keyboardDismissMode_ = mode; }
  bool isDragging() const { return dragging_; }
  bool isTracking() const { return dragging_; }
  bool isDecelerating() const { return false; }
  UIScrollViewDelegate* delegate() const { return delegate_.lock().get(); }
  // Held weakly, as the platform does.
  void setDelegate(std::weak_ptr<UIScrollViewDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<UIPanGestureRecognizer>& panGestureRecognizer();

  // What a user's drag does: will-begin-dragging, offset changes clamped to the content
  // (with paging, to a page), did-end-dragging and did-end-decelerating.
  void dragByUser(CGPoint delta);

 protected:
  virtual void didScroll();
  CGPoint clampedOffset(CGPoint p) const;

 private:
  CGSize contentSize_;
  UIEdgeInsets contentInset_, indicatorInsets_;
  long adjustmentBehavior_ = 0;
  double zoomScale_ = 1, minimumZoomScale_ = 1, maximumZoomScale_ = 1;
  bool bouncesZoom_ = true, paging_ = false, scrollEnabled_ = true, bounces_ = true;
  bool alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false;
  bool showsV_ = true, showsH_ = true, scrollsToTop_ = true, dragging_ = false;
  UIScrollViewKeyboardDismissMode keyboardDismissMode_ = UIScrollViewKeyboardDismissModeNone;
  double deceleration_ = UIScrollViewDecelerationRateNormal;
  std::weak_ptr<UIScrollViewDelegate> delegate_;
  std::shared_ptr<UIPanGestureRecognizer> pan_;
};
