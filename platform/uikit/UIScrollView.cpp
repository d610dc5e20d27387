// Scrolling and zooming.
#include "platform/uikit/UIScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/UIGestureRecognizer.h"

// Keeps the scroll position as the bounds origin and turns offset, zoom and drag requests into
// changes of it. Each change of offset goes through setContentOffset, which takes any point as
// given; callers that need a legal position pass it through clampedOffset first. Zooming rewrites
// the content size that clampedOffset reads, so an offset for the new scale must be worked out
// after the zoom.
UIScrollView::UIScrollView() : UIScrollView(CGRectZero) {}
UIScrollView::UIScrollView(CGRect frame) : UIView(frame) { setClipsToBounds(true); }

void UIScrollView::setContentOffset(CGPoint p) {
  CGRect b = bounds();
  // An unchanged offset sends no callback, so a delegate that sets the same offset again from
  // scrollViewDidScroll does not recurse.
  if (b.origin == p) return;
  b.origin = p;
  setBounds(b);
  didScroll();
}

void UIScrollView::setContentOffsetAnimated(CGPoint p, bool animated) {
  setContentOffset(p);
  if (animated) {
    if (auto* d = delegate()) d->scrollViewDidEndScrollingAnimation(this);
  }
}

void UIScrollView::didScroll() {
  if (auto* d = delegate()) d->scrollViewDidScroll(this);
}

UIEdgeInsets UIScrollView::adjustedContentInset() const {
  UIEdgeInsets i = contentInset_;
  if (adjustmentBehavior_ != 3) {  // 3: never
    UIEdgeInsets s = safeAreaInsets();
    i.top += s.top;
    i.bottom += s.bottom;
    i.left += s.left;
    i.right += s.right;
  }
  return i;
}

CGPoint UIScrollView::clampedOffset(CGPoint p) const {
  UIEdgeInsets in = adjustedContentInset();
  CGSize b = visibleSize();
  double minX = -in.left, minY = -in.top;
  // Content 1000 high in a 600 high window with insets 20 and 30 scrolls from -20 to 430. Shorter
  // content would put the maximum below the minimum, which std::clamp does not allow, so the
  // maximum is raised to the minimum.
  double maxX = std::max(minX, contentSize_.width + in.right - b.width);
  double maxY = std::max(minY, contentSize_.height + in.bottom - b.height);
  return {std::clamp(p.x, minX, maxX), std::clamp(p.y, minY, maxY)};
}

void UIScrollView::scrollRectToVisible(CGRect r, bool animated) {
  CGPoint o = contentOffset();
  CGSize b = visibleSize();
  if (CGRectGetMaxX(r) > o.x + b.width) o.x = CGRectGetMaxX(r) - b.width;
  // Tested after the far edge, so a rectangle wider than the window ends with its left edge in
  // sight; the vertical pair works likewise.
  if (r.origin.x < o.x) o.x = r.origin.x;
  if (CGRectGetMaxY(r) > o.y + b.height) o.y = CGRectGetMaxY(r) - b.height;
  if (r.origin.y < o.y) o.y = r.origin.y;
  setContentOffsetAnimated(clampedOffset(o), animated);
}

void UIScrollView::setZoomScaleAnimated(double s, bool) {
  s = std::clamp(s, minimumZoomScale_, maximumZoomScale_);
  UIView* zoomView = delegate() ? delegate()->viewForZoomingInScrollView(this) : nullptr;
  if (!zoomView) {
    zoomScale_ = s;
    return;
  }
  if (s == zoomScale_) return;
  zoomScale_ = s;
  CGSize base = zoomView->bounds().size;
  zoomView->setTransform(CGAffineTransformMakeScale(s, s));
  CGRect f = zoomView->frame();
  zoomView->setFrame({{0, 0}, f.size});
  contentSize_ = {base.width * s, base.height * s};
  if (auto* d = delegate()) d->scrollViewDidZoom(this);
}

void UIScrollView::zoomToRect(CGRect rect, bool animated) {
  CGSize b = bounds().size;
  if (rect.size.width <= 0 || rect.size.height <= 0) return;
  double s = std::min(b.width / rect.size.width, b.height / rect.size.height);
  setZoomScaleAnimated(s, animated);
  // The scale is read back because the limits may have cut it: a rectangle asking for 3 under a
  // maximum of 2 has its origin (50, 40) scrolled to (100, 80).
  double z = zoomScale_;
  setContentOffset(clampedOffset({rect.origin.x * z, rect.origin.y * z}));
}

const std::shared_ptr<UIPanGestureRecognizer>& UIScrollView::panGestureRecognizer() {
  if (!pan_) {
    pan_ = std::make_shared<UIPanGestureRecognizer>();
    addGestureRecognizer(pan_);
  }
  return pan_;
}

void UIScrollView::dragByUser(CGPoint delta) {
  if (!scrollEnabled_) return;
  auto* d = delegate();
  dragging_ = true;
  if (d) d->scrollViewWillBeginDragging(this);
  if (keyboardDismissMode_ != UIScrollViewKeyboardDismissModeNone) endEditing(true);
  CGPoint target = clampedOffset({contentOffset().x + delta.x, contentOffset().y + delta.y});
  if (paging_) {
    CGSize b = visibleSize();
    if (b.width > 0) target.x = std::round(target.x / b.width) * b.width;
    if (b.height > 0) target.y = std::round(target.y / b.height) * b.height;
    // Rounding can leave the range: with pages of 300 and a last offset of 200, a target of 170
    // rounds to 300 and comes back to 200.
    target = clampedOffset(target);
  }
  // The delegate may rewrite the target, and its value is used without another clamp.
  if (d) d->scrollViewWillEndDragging(this, {0, 0}, &target);
  setContentOffset(target);
  dragging_ = false;
  if (d) d->scrollViewDidEndDragging(this, false);
  if (d) d->scrollViewDidEndDecelerating(this);
}
