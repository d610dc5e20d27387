// View geometry, hierarchy, coordinates, layout passes and constraint storage.
#include "platform/uikit/UIView.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UILayoutGuide.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITraitCollection.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

// Implements a view tree in which parents hold their children by shared pointer and children point
// back with plain pointers. Geometry is stored as centre, bounds and transform, and the frame is
// worked out from them. Changes of size, hierarchy or constraints set needsLayout_ and ask the
// window at the top of the tree for a layout pass; layoutPass then runs from a view down to its
// subviews, calling an attached view controller before and after layoutSubviews. Constraints,
// guides and recognizers point back to the view that holds them and are unlinked when it is
// destroyed.
UIView::UIView() : UIView(CGRectZero) {}

// The frame is split into centre and size: {10, 20, 100, 50} gives centre (60, 45) and bounds {0,
// 0, 100, 50}.
UIView::UIView(CGRect frame) : layer_(std::make_shared<CALayer>()) {
  layer_->setDelegate(this);
  bounds_ = {{0, 0}, frame.size};
  center_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
}

// These objects are shared and may outlive the view, so their plain pointers back to it are
// cleared before it goes.
UIView::~UIView() {
  for (auto& c : constraints_) c->installedOn_ = nullptr;
  for (auto& v : subviews_) v->superview_ = nullptr;
  for (auto& g : guides_) g->setOwningView(nullptr);
  for (auto& g : gestures_) g->setViewForRecognizer(nullptr);
  if (layer_) layer_->setDelegate(nullptr);
}

std::string UIView::layoutItemName() const { return className(); }

// ---- geometry

CGRect UIView::frame() const {
  // The box is laid around the origin so that the transform acts about the centre. For a 100 by 50
  // view centred at (60, 45) with a 2x scale, {-50, -25, 100, 50} becomes {-100, -50, 200, 100},
  // and the offset then gives {-40, -5, 200, 100}.
  CGRect local{{-bounds_.size.width / 2, -bounds_.size.height / 2}, bounds_.size};
  CGRect r = CGAffineTransformIsIdentity(transform_) ? local : CGRectApplyAffineTransform(local, transform_);
  return CGRectOffset(r, center_.x, center_.y);
}

void UIView::setFrame(CGRect f) {
  noteAnimatedChange("position");
  noteAnimatedChange("bounds");
  f = CGRectStandardize(f);
  CGSize old = bounds_.size;
  center_ = {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  if (CGAffineTransformIsIdentity(transform_)) {
    bounds_.size = f.size;
  } else {
    // Keep the untransformed size whose transformed box is the requested one (scale transforms).
    CGSize s = f.size;
    // Zero b and c rule out rotation and skew, and nonzero a and d keep the divisions valid. A
    // requested width of 200 under a 2x scale stores 100; fabs keeps the size positive for a
    // mirrored view.
    if (transform_.b == 0 && transform_.c == 0 && transform_.a != 0 && transform_.d != 0) {
      s = {f.size.width / std::fabs(transform_.a), f.size.height / std::fabs(transform_.d)};
    }
    bounds_.size = s;
  }
  if (!(old == bounds_.size)) boundsSizeDidChange(old);
}

void UIView::setBounds(CGRect b) {
  noteAnimatedChange("bounds");
  CGSize old = bounds_.size;
  bounds_ = b;
  // boundsSizeDidChange requests layout itself; a change of origin alone still needs the request,
  // but no autoresizing.
  if (!(old == b.size)) boundsSizeDidChange(old);
  else setNeedsLayout();
}

void UIView::setCenter(CGPoint c) {
  noteAnimatedChange("position");
  center_ = c;
}
void UIView::setTransform(CGAffineTransform t) {
  noteAnimatedChange("transform");
  transform_ = t;
}
void UIView::setAlpha(double a) {
  noteAnimatedChange("opacity");
  alpha_ = std::clamp(a, 0.0, 1.0);
}
void UIView::setHidden(bool h) { hidden_ = h; }
void UIView::setBackgroundColor(std::shared_ptr<UIColor> c) {
  noteAnimatedChange("backgroundColor");
  backgroundColor_ = std::move(c);
}

std::shared_ptr<UIColor> UIView::tintColor() const {
  for (const UIView* v = this; v; v = v->superview_)
    if (v->tintColor_) return v->tintColor_;
  return UIColor::systemBlueColor();
}
void UIView::setTintColor(std::shared_ptr<UIColor> c) { tintColor_ = std::move(c); }

// Runs after bounds_ holds the new size, with the old one passed in to measure the margins as they
// were. A setFrame below that changes a subview's size calls this again on the subview, which
// carries the resize down the tree.
void UIView::boundsSizeDidChange(CGSize old) {
  setNeedsLayout();
  if (!autoresizesSubviews_) return;
  double dw = bounds_.size.width - old.width, dh = bounds_.size.height - old.height;
  for (auto& v : subviews_) {
    UIViewAutoresizing m = v->autoresizingMask_;
    if (m == 0) continue;
    CGRect f = v->frame();
    auto share = [](double delta, bool a, bool b, bool c, double wa, double wb, double wc, double* da, double* db) {
      // Distributes delta among the flexible parts in proportion to their current sizes.
      int n = a + b + c;
      if (n == 0) {
        *da = 0;
        *db = 0;
        return;
      }
      double total = (a ? wa : 0) + (b ? wb : 0) + (c ? wc : 0);
      // Flexible parts with no size to weigh split the change evenly. Otherwise, in a 200 wide
      // parent grown to 300, a subview at x 50 and 50 wide with flexible left margin and width
      // gets 100 * 50 / 100 = 50 for each, ending at x 100 and 100 wide.
      auto part = [&](bool on, double w) { return on ? (total > 0 ? delta * w / total : delta / n) : 0.0; };
      *da = part(a, wa);
      *db = part(b, wb);
    };
    double dl, dwid, dt, dhei;
    // The right margin's part is not returned, since it follows from the new x and width.
    share(dw, m & UIViewAutoresizingFlexibleLeftMargin, m & UIViewAutoresizingFlexibleWidth,
          m & UIViewAutoresizingFlexibleRightMargin, f.origin.x, f.size.width, old.width - CGRectGetMaxX(f), &dl,
          &dwid);
    share(dh, m & UIViewAutoresizingFlexibleTopMargin, m & UIViewAutoresizingFlexibleHeight,
          m & UIViewAutoresizingFlexibleBottomMargin, f.origin.y, f.size.height, old.height - CGRectGetMaxY(f), &dt,
          &dhei);
    v->setFrame({{f.origin.x + dl, f.origin.y + dt}, {f.size.width + dwid, f.size.height + dhei}});
  }
}

// ---- hierarchy

UIWindow* UIView::window() const {
  const UIView* v = this;
  while (v->superview_) v = v->superview_;
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(v));
}

void UIView::addSubview(const Ptr& view) { insertSubviewAtIndex(view, static_cast<long>(subviews_.size())); }

void UIView::insertSubviewAtIndex(const Ptr& view, long index) {
  if (!view || view.get() == this) return;
  if (index < 0) index = 0;
  attachSubview(view, static_cast<size_t>(index));
}

void UIView::insertSubviewAboveSubview(const Ptr& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
  if (it == subviews_.end()) return addSubview(view);
  size_t idx = static_cast<size_t>(it - subviews_.begin()) + 1;
  // attachSubview takes the view out before inserting it, which shifts later positions down.
  // Moving A above C in A, B, C lowers index 3 to 2 and gives B, C, A.
  if (view->superview_ == this) {
    auto cur = static_cast<size_t>(std::find(subviews_.begin(), subviews_.end(), view) - subviews_.begin());
    if (cur < idx) --idx;
  }
  attachSubview(view, idx);
}

void UIView::insertSubviewBelowSubview(const Ptr& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
  if (it == subviews_.end()) return addSubview(view);
  size_t idx = static_cast<size_t>(it - subviews_.begin());
  // The same shift applies here: moving A below C in A, B, C turns index 2 into 1 and gives B, A,
  // C.
  if (view->superview_ == this) {
    auto cur = static_cast<size_t>(std::find(subviews_.begin(), subviews_.end(), view) - subviews_.begin());
    if (cur < idx) --idx;
  }
  attachSubview(view, idx);
}

void UIView::attachSubview(const Ptr& view, size_t index) {
  Ptr keep = view;
  if (view->superview_ == this) {
    // A move within the same superview only reorders.
    subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
    return;
  }
  // Both windows are read before relinking, because window() climbs superview_ and would give the
  // view's new window afterwards.
  UIWindow* oldWindow = view->window();
  UIWindow* newWindow = window();
  view->willMoveToSuperview(this);
  if (view->superview_) {
    UIView* old = view->superview_;
    old->willRemoveSubview(view.get());
    old->removeConstraintsInvolvingSubtree(view.get());
    old->subviews_.erase(std::find(old->subviews_.begin(), old->subviews_.end(), view));
  }
  subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
  view->superview_ = this;
  // Moving within one window sends no window callbacks. By now superview_ is set, so handlers that
  // ask for window() get the new one.
  if (oldWindow != newWindow) view->notifyWindowChange(oldWindow, newWindow);
  view->didMoveToSuperview();
  didAddSubview(view.get());
  view->setNeedsLayout();
  setNeedsLayout();
}

void UIView::removeFromSuperview() {
  if (!superview_) return;
  UIView* old = superview_;
  Ptr keep = sharedView();
  UIWindow* oldWindow = window();
  willMoveToSuperview(nullptr);
  old->willRemoveSubview(this);
  old->removeConstraintsInvolvingSubtree(this);
  auto it = std::find_if(old->subviews_.begin(), old->subviews_.end(), [&](auto& v) { return v.get() == this; });
  // Takes over the list's reference, so the view outlives the erase and the callbacks that follow.
  Ptr holder;
  if (it != old->subviews_.end()) {
    holder = *it;
    old->subviews_.erase(it);
  }
  superview_ = nullptr;
  if (oldWindow) notifyWindowChange(oldWindow, nullptr);
  didMoveToSuperview();
  old->setNeedsLayout();
}

// Climbs through the ancestors because a constraint can be installed on any of them. Constraints
// held inside the leaving subtree are not visited and stay with it.
void UIView::removeConstraintsInvolvingSubtree(UIView* root) {
  // The platform drops constraints that tie a leaving subtree to the views that stay.
  for (UIView* a = this; a; a = a->superview_) {
    // Gathered first, since removeConstraint erases from the list being walked.
    std::vector<std::shared_ptr<NSLayoutConstraint>> drop;
    for (auto& c : a->constraints_) {
      auto in = [&](UILayoutItem* item) {
        if (!item) return false;
        UIView* v = item->layoutOwnerView();
        return v && v->isDescendantOfView(root);
      };
      if (in(c->firstItem()) || in(c->secondItem())) drop.push_back(c);
    }
    for (auto& c : drop) a->removeConstraint(c);
  }
}

// The will call goes from parent to children and the did call from children to parent. A view that
// leaves its window gives up first responder before its subviews are told.
void UIView::notifyWindowChange(UIWindow* oldWindow, UIWindow* newWindow) {
  willMoveToWindow(newWindow);
  if (newWindow == nullptr && isFirstResponder()) resignFirstResponder();
  auto copy = subviews_;
  for (auto& v : copy) v->notifyWindowChange(oldWindow, newWindow);
  didMoveToWindow();
  if (viewDelegate_) UIViewController::viewWindowDidChange(viewDelegate_, newWindow != nullptr);
  // A layout request made while detached only set the flag, as there was no window to schedule it;
  // this asks again.
  if (newWindow) setNeedsLayout();
}

// The last subview is the frontmost, matching hitTest, which searches from the end.
void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  Ptr v = *it;
  subviews_.erase(it);
  subviews_.push_back(v);
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  Ptr v = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), v);
}

void UIView::exchangeSubviewAtIndexWithSubviewAtIndex(long a, long b) {
  long n = static_cast<long>(subviews_.size());
  if (a < 0 || b < 0 || a >= n || b >= n) return;
  std::swap(subviews_[a], subviews_[b]);
}

bool UIView::isDescendantOfView(const UIView* view) const {
  for (const UIView* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

// Checks this view, then each subtree in order, so the first match in depth-first order is
// returned when tags repeat.
UIView* UIView::viewWithTag(long tag) {
  if (tag_ == tag) return this;
  for (auto& v : subviews_)
    if (auto* f = v->viewWithTag(tag)) return f;
  return nullptr;
}

UIResponder* UIView::nextResponder() const {
  if (viewDelegate_) return viewDelegate_;
  return superview_;
}

// ---- coordinates

namespace {
// From a view's bounds coordinates to its superview's.
CGPoint toSuper(const UIView* v, CGPoint p) {
  // Subtracting the bounds origin applies scrolling. With bounds {0, 100, 200, 200}, centre (100,
  // 100) and no transform, (50, 150) lies (-50, -50) from the middle and maps to (50, 50).
  CGRect b = v->bounds();
  CGPoint local{p.x - b.origin.x - b.size.width / 2, p.y - b.origin.y - b.size.height / 2};
  CGPoint t = CGPointApplyAffineTransform(local, v->transform());
  return {t.x + v->center().x, t.y + v->center().y};
}
// Undoes toSuper step by step, so the same view takes (50, 50) back to (50, 150).
CGPoint fromSuper(const UIView* v, CGPoint p) {
  CGRect b = v->bounds();
  CGPoint local{p.x - v->center().x, p.y - v->center().y};
  CGPoint t = CGPointApplyAffineTransform(local, CGAffineTransformInvert(v->transform()));
  return {t.x + b.origin.x + b.size.width / 2, t.y + b.origin.y + b.size.height / 2};
}
// To the coordinates of the top of the hierarchy (the window, or the root of a detached tree).
CGPoint toRoot(const UIView* v, CGPoint p) {
  // Stops before the root, whose own centre and transform are left out: root coordinates are the
  // root's bounds coordinates.
  for (; v && v->superview(); v = v->superview()) p = toSuper(v, p);
  return p;
}
CGPoint fromRoot(const UIView* v, CGPoint p) {
  // The path is collected going up but must be applied from the root down.
  std::vector<const UIView*> chain;
  for (; v && v->superview(); v = v->superview()) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = fromSuper(*it, p);
  return p;
}
}  // namespace

// Goes through root coordinates, so the two views need a common root for a meaningful result; a
// null view means the root itself.
CGPoint UIView::convertPointToView(CGPoint p, const UIView* view) const {
  CGPoint root = toRoot(this, p);
  return view ? fromRoot(view, root) : root;
}
CGPoint UIView::convertPointFromView(CGPoint p, const UIView* view) const {
  CGPoint root = view ? toRoot(view, p) : p;
  return fromRoot(this, root);
}
CGRect UIView::convertRectToView(CGRect r, const UIView* view) const {
  if (CGRectIsNull(r)) return r;
  return CGRectBoundingBoxOfMappedCorners(r, [&](CGPoint p) { return convertPointToView(p, view); });
}
CGRect UIView::convertRectFromView(CGRect r, const UIView* view) const {
  if (CGRectIsNull(r)) return r;
  return CGRectBoundingBoxOfMappedCorners(r, [&](CGPoint p) { return convertPointFromView(p, view); });
}

bool UIView::pointInside(CGPoint p, UIEvent*) const { return CGRectContainsPoint(bounds_, p); }

// The point is in this view's bounds coordinates. Subviews are tried from front to back, but only
// after pointInside accepts the point, so with the default test a part of a subview outside these
// bounds cannot be hit.
UIView* UIView::hitTest(CGPoint p, UIEvent* event) {
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  if (!pointInside(p, event)) return nullptr;
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    CGPoint q = fromSuper(it->get(), p);
    if (auto* hit = (*it)->hitTest(q, event)) return hit;
  }
  return this;
}

bool UIView::isVisibleOnScreen() const {
  if (!window()) return false;
  for (const UIView* v = this; v; v = v->superview_)
    if (v->hidden_ || v->alpha_ <= 0) return false;
  return true;
}

// ---- layout

void UIView::setNeedsLayout() {
  needsLayout_ = true;
  scheduleWindowLayout();
}

void UIView::scheduleWindowLayout() {
  if (UIWindow* w = window()) w->scheduleLayoutPass();
}

// Constraints go first, because adding or removing them marks views for the layout that follows.
void UIView::layoutIfNeeded() {
  updateConstraintsIfNeeded();
  layoutPass();
}

void UIView::layoutPass() {
  if (needsLayout_) {
    // Cleared before the callbacks, so a setNeedsLayout made during layout survives for a later
    // pass.
    needsLayout_ = false;
    UIViewController* vc = viewDelegate_;
    if (vc) vc->viewWillLayoutSubviews();
    layoutSubviews();
    if (vc) vc->viewDidLayoutSubviews();
  }
  auto copy = subviews_;
  // Subviews are visited even when this view was clean, since one deeper down may be marked; those
  // detached by an earlier step are skipped.
  for (auto& v : copy)
    if (v->superview_ == this) v->layoutPass();
}

void UIView::layoutSubviews() {}

void UIView::setNeedsDisplay() {
  needsDisplay_ = true;
  layer_->setNeedsDisplay();
}

void UIView::displayIfNeeded() {
  if (!needsDisplay_) return;
  needsDisplay_ = false;
  ++displayCount_;
  // drawRect needs a current context, hence the begin and end around it; a scale of 0 means the
  // screen's own scale.
  UIGraphicsBeginImageContextWithOptions(bounds_.size, opaque_, 0);
  drawRect(bounds_);
  UIGraphicsEndImageContext();
}

CGSize UIView::sizeThatFits(CGSize) const { return bounds_.size; }
void UIView::sizeToFit() {
  CGSize s = sizeThatFits(bounds_.size);
  CGRect f = frame();
  setFrame({f.origin, s});
}
// -1 on an axis means the view has no natural size there.
CGSize UIView::intrinsicContentSize() const { return {-1, -1}; }

void UIView::setLayoutMargins(UIEdgeInsets m) {
  layoutMargins_ = m;
  setNeedsLayout();
}

// Uses the view's own insets if set, the screen's for a window, or the part of the superview's
// insets that reaches into this view, then adds the controller's extra. Subviews inherit that
// extra through the recursion. With a superview inset of 47 at the top, an untransformed subview
// at y 20 gets 27.
UIEdgeInsets UIView::safeAreaInsets() const {
  UIEdgeInsets r;
  if (hasOwnSafeArea_) {
    r = ownSafeArea_;
  } else if (!superview_) {
    // A window keeps the screen's insets clear; a detached view has none.
    if (dynamic_cast<const UIWindow*>(this)) r = UIScreen::mainScreen()->safeAreaInsets();
  } else {
    UIEdgeInsets s = superview_->safeAreaInsets();
    // Without this check, a subview reaching past its superview's edge would get insets even where
    // the superview has none.
    if (!(s == UIEdgeInsetsZero)) {
      // The part of the superview's safe area that this view overlaps.
      CGRect safe = UIEdgeInsetsInsetRect(superview_->bounds(), s);
      CGRect mine = convertRectFromView(safe, superview_);
      r.top = std::max(0.0, CGRectGetMinY(mine) - CGRectGetMinY(bounds_));
      r.left = std::max(0.0, CGRectGetMinX(mine) - CGRectGetMinX(bounds_));
      r.bottom = std::max(0.0, CGRectGetMaxY(bounds_) - CGRectGetMaxY(mine));
      r.right = std::max(0.0, CGRectGetMaxX(bounds_) - CGRectGetMaxX(mine));
    }
  }
  if (viewDelegate_) {
    UIEdgeInsets extra = viewDelegate_->additionalSafeAreaInsets();
    r.top += extra.top;
    r.left += extra.left;
    r.bottom += extra.bottom;
    r.right += extra.right;
  }
  return r;
}

// Created on first use; guides_ holds the reference and the plain pointer is a shortcut, so later
// calls return the same guide.
UILayoutGuide* UIView::safeAreaLayoutGuide() {
  if (!safeAreaGuide_) {
    auto g = std::make_shared<UILayoutGuide>();
    g->setIdentifier("UIViewSafeAreaLayoutGuide");
    g->setSystemKind(1);
    addLayoutGuide(g);
    safeAreaGuide_ = g.get();
  }
  return safeAreaGuide_;
}

UILayoutGuide* UIView::layoutMarginsGuide() {
  if (!marginsGuide_) {
    auto g = std::make_shared<UILayoutGuide>();
    g->setIdentifier("UIViewLayoutMarginsGuide");
    g->setSystemKind(2);
    addLayoutGuide(g);
    marginsGuide_ = g.get();
  }
  return marginsGuide_;
}

void UIView::addLayoutGuide(const std::shared_ptr<UILayoutGuide>& guide) {
  if (!guide) return;
  guide->setOwningView(this);
  guides_.push_back(guide);
}

// ---- constraints

void UIView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& c) {
  if (!c) return;
  if (c->installedOn_ == this) return;
  // A constraint is installed on one view at most. It leaves the old one first, because
  // removeConstraint resets installedOn_.
  if (c->installedOn_) c->installedOn_->removeConstraint(c);
  c->installedOn_ = this;
  constraints_.push_back(c);
  setNeedsLayout();
}

void UIView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
  for (auto& c : cs) addConstraint(c);
}

void UIView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& c) {
  auto it = std::find(constraints_.begin(), constraints_.end(), c);
  if (it == constraints_.end()) return;
  (*it)->installedOn_ = nullptr;
  constraints_.erase(it);
  setNeedsLayout();
}

void UIView::removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
  // The caller may pass this view's own list, which shrinks as constraints are removed.
  auto copy = cs;
  for (auto& c : copy) removeConstraint(c);
}

std::vector<std::shared_ptr<NSLayoutConstraint>> UIView::constraintsAffectingLayout() const {
  std::vector<std::shared_ptr<NSLayoutConstraint>> out;
  // A constraint may be installed on another view, so the whole tree is searched from its root;
  // std::function lets the lambda call itself.
  std::function<void(const UIView*)> walk = [&](const UIView* v) {
    for (auto& c : v->constraints_)
      if (c->involves(this)) out.push_back(c);
    for (auto& s : v->subviews_) walk(s.get());
  };
  const UIView* top = this;
  while (top->superview_) top = top->superview_;
  walk(top);
  return out;
}

void UIView::setNeedsUpdateConstraints() {
  needsUpdateConstraints_ = true;
  scheduleWindowLayout();
}

// Works from the deepest subviews up, so a parent updates after its children.
void UIView::updateConstraintsIfNeeded() {
  auto copy = subviews_;
  for (auto& v : copy) v->updateConstraintsIfNeeded();
  // The second flag stops a nested call from re-entering, and clearing the first beforehand keeps
  // a request made during the update.
  if (needsUpdateConstraints_ && !inUpdateConstraints_) {
    needsUpdateConstraints_ = false;
    inUpdateConstraints_ = true;
    if (viewDelegate_) viewDelegate_->updateViewConstraints();
    else updateConstraints();
    inUpdateConstraints_ = false;
  }
}

void UIView::updateConstraints() { ++updateConstraintsCount_; }

UILayoutPriority UIView::contentHuggingPriorityForAxis(UILayoutConstraintAxis a) const { return hugging_[a ? 1 : 0]; }
void UIView::setContentHuggingPriority(UILayoutPriority p, UILayoutConstraintAxis a) { hugging_[a ? 1 : 0] = p; }
UILayoutPriority UIView::contentCompressionResistancePriorityForAxis(UILayoutConstraintAxis a) const {
  return compression_[a ? 1 : 0];
}
void UIView::setContentCompressionResistancePriority(UILayoutPriority p, UILayoutConstraintAxis a) {
  compression_[a ? 1 : 0] = p;
}

// ---- traits

std::shared_ptr<UITraitCollection> UIView::traitCollection() const {
  // The nearest controller up the chain decides, with the main screen as the last resort.
  if (viewDelegate_) return viewDelegate_->traitCollection();
  if (superview_) return superview_->traitCollection();
  return UIScreen::mainScreen()->traitCollection();
}

UIUserInterfaceLayoutDirection UIView::effectiveUserInterfaceLayoutDirection() const {
  if (semanticContentAttribute_ == 3) return UIUserInterfaceLayoutDirectionLeftToRight;  // force left-to-right
  if (semanticContentAttribute_ == 4) return UIUserInterfaceLayoutDirectionRightToLeft;  // force right-to-left
  return traitCollection()->layoutDirection();
}

// ---- gestures, motion effects, editing

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g) {
  if (!g) return;
  if (g->view() == this) return;
  // A recognizer belongs to one view at a time; removal clears its view, so the new one is set
  // last.
  if (UIView* old = g->view()) old->removeGestureRecognizer(g.get());
  gestures_.push_back(g);
  g->setViewForRecognizer(this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* g) {
  auto it = std::find_if(gestures_.begin(), gestures_.end(), [&](auto& x) { return x.get() == g; });
  if (it == gestures_.end()) return;
  // Keeps the recognizer alive past the erase, so its view can still be cleared.
  auto keep = *it;
  gestures_.erase(it);
  keep->setViewForRecognizer(nullptr);
}

void UIView::addMotionEffect(const std::shared_ptr<UIMotionEffect>& e) {
  if (e) motionEffects_.push_back(e);
}

void UIView::removeMotionEffect(const UIMotionEffect* e) {
  motionEffects_.erase(
      std::remove_if(motionEffects_.begin(), motionEffects_.end(), [&](auto& x) { return x.get() == e; }),
      motionEffects_.end());
}

bool UIView::endEditing(bool force) {
  UIResponder* fr = UIResponder::firstResponder();
  auto* v = dynamic_cast<UIView*>(fr);
  if (!v || !v->isDescendantOfView(this)) return true;
  // force reports success whatever the responder answers; otherwise its refusal is passed on to
  // the caller.
  if (force) {
    v->resignFirstResponder();
    return true;
  }
  return v->resignFirstResponder();
}
