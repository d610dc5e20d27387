// What the user sees of a view: bounds, clipping and covering screens.
#include "platform/uikit/UIKitScreenGeometry.h"

#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

// Answers questions about a view's place on screen by walking up its superviews. The visible area
// starts as the window's bounds and shrinks at each clipping ancestor; a sized view that misses it
// is off screen. Covering is judged separately, by testing later siblings at the view's own level
// and at each level above.
UIViewController* UIKitScreenGeometry::owningController(UIView* view) {
  for (UIView* v = view; v; v = v->superview()) {
    if (UIViewController* vc = v->viewDelegate()) return vc;
  }
  return nullptr;
}

CGRect UIKitScreenGeometry::visibleRect(UIView* view) {
  UIWindow* w = view ? view->window() : nullptr;
  if (!w) return CGRectZero;
  CGRect visible = w->bounds();
  for (UIView* a = view->superview(); a && a != w; a = a->superview()) {
    // One that layout has not sized yet cuts nothing away.
    if (a->bounds().size.width <= 0 || a->bounds().size.height <= 0) continue;
    // A scroll view cuts its content even when clipsToBounds is off.
    if (a->clipsToBounds() || dynamic_cast<UIScrollView*>(a))
      visible = CGRectIntersection(visible, a->convertRectToView(a->bounds(), nullptr));
  }
  return visible;
}

bool UIKitScreenGeometry::isOffScreen(UIView* view) {
  if (!view || !view->window()) return true;
  CGRect r = view->convertRectToView(view->bounds(), nullptr);
  if (r.size.width <= 0 || r.size.height <= 0) return false;
  CGRect visible = visibleRect(view);
  // Clipping ancestors that do not overlap leave an empty area, in which nothing of the view can
  // show.
  return visible.size.width <= 0 || visible.size.height <= 0 || !CGRectIntersectsRect(r, visible);
}

bool UIKitScreenGeometry::coversWhole(UIView* above, UIView* below) {
  if (above->isHidden() || above->alpha() < 1 || below->isHidden()) return false;
  bool opaque = false;
  if (UIViewController* vc = above->viewDelegate()) {
    opaque = !dynamic_cast<UIAlertController*>(vc) && !dynamic_cast<UIActivityViewController*>(vc);
  }
  // An alert or share sheet can still count as opaque here, if its own background has full alpha.
  if (!opaque) {
    const auto& bg = above->backgroundColor();
    opaque = bg && bg->alpha() >= 1;
  }
  if (!opaque) return false;
  // Siblings share their superview's coordinates, so the frames compare directly. Touching edges
  // count: 0,0 320x480 covers 0,44 320x436, as both end at 480.
  CGRect a = above->frame(), b = below->frame();
  if (b.size.width <= 0 || b.size.height <= 0) return false;
  return a.origin.x <= b.origin.x && a.origin.y <= b.origin.y &&
         a.origin.x + a.size.width >= b.origin.x + b.size.width &&
         a.origin.y + a.size.height >= b.origin.y + b.size.height;
}

bool UIKitScreenGeometry::isCoveredBySibling(UIView* view) {
  if (!view || !view->superview()) return false;
  bool later = false;
  for (const auto& s : view->superview()->subviews()) {
    if (s.get() == view) {
      later = true;
      continue;
    }
    if (later && coversWhole(s.get(), view)) return true;
  }
  return false;
}

bool UIKitScreenGeometry::isCovered(UIView* view) {
  // Stops at the root, which has no siblings; a covered ancestor counts as covering view too.
  for (UIView* v = view; v && v->superview(); v = v->superview()) {
    if (isCoveredBySibling(v)) return true;
  }
  return false;
}
