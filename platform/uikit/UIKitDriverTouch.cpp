// The driver's touches: taps, long presses and pans delivered as the user's finger would.
#include <algorithm>

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

// The table or collection cell around view when nothing between them is a control or recognizes
// gestures: the row a touch selects when view itself takes none.
UIView* cellAround(UIView* view) {
  for (UIView* v = view->superview(); v; v = v->superview()) {
    if (dynamic_cast<UITableViewCell*>(v) || dynamic_cast<UICollectionViewCell*>(v)) return v;
    if (dynamic_cast<UIControl*>(v) || !v->gestureRecognizers().empty()) return nullptr;
  }
  return nullptr;
}

// The table or collection cell that a touch on view selects: view lies in the cell and neither it
// nor anything between it and the cell is a control or recognizes gestures.
UIView* cellUnderPlainTouch(UIView* view) {
  for (UIView* v = view; v; v = v->superview()) {
    if (dynamic_cast<UITableViewCell*>(v) || dynamic_cast<UICollectionViewCell*>(v)) return v == view ? nullptr : v;
    if (dynamic_cast<UIControl*>(v) || !v->gestureRecognizers().empty()) return nullptr;
  }
  return nullptr;
}

}  // namespace

UIKitDriver::Delivery UIKitDriver::deliverTouches(UIView* view, CGPoint p, double hold) {
  Delivery delivery;
  UIWindow* w = view->window();
  if (!w) return delivery;
  auto touch = std::make_shared<UITouch>();
  touch->setWindow(w);
  touch->setView(view);
  touch->setWindowLocation(p);
  touch->setTimestamp(UIKitScheduler::now());
  UIEvent event;
  event.setTouches({touch});
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
  for (UIView* v = view; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers())
      if (g->isEnabled()) recognizers.push_back(g);
  }
  touch->setPhase(UITouchPhaseBegan);
  for (auto& g : recognizers) g->touchesBegan(touch.get());
  if (hold > 0) advance(hold);
  // A press that one of them took as its gesture (a long press began) is not a plain touch.
  for (auto& g : recognizers) {
    if (g->state() == UIGestureRecognizerStateBegan || g->state() == UIGestureRecognizerStateChanged)
      delivery.recognized = true;
  }
  touch->setPhase(UITouchPhaseEnded);
  touch->setTimestamp(UIKitScheduler::now());
  for (auto& g : recognizers) g->touchesEnded(touch.get());
  delivery.reachedRecognizers = !recognizers.empty();
  return delivery;
}

bool UIKitDriver::tap(UIView* view) {
  if (!acceptsTouches(view)) return false;
  bool done = false;
  if (auto* sw = dynamic_cast<UISwitch*>(view)) {
    if (!sw->isEnabled()) return false;
    sw->toggleByUser();
    done = true;
  } else if (auto* c = dynamic_cast<UIControl*>(view)) {
    if (!c->isEnabled()) {
      // A disabled control takes no touch: in a row (a field edited through a picker instead of
      // the keyboard) the touch selects the row.
      UIView* cellView = cellAround(view);
      return cellView && tap(cellView);
    }
    auto keep = c->sharedView();
    c->sendActionsForControlEvents(UIControlEventTouchDown);
    c->sendActionsForControlEvents(UIControlEventTouchUpInside | UIControlEventPrimaryActionTriggered);
    if (auto* f = dynamic_cast<UITextField*>(view)) f->becomeFirstResponder();
    done = true;
  } else if (auto* cell = dynamic_cast<UITableViewCell*>(view)) {
    for (UIView* a = cell->superview(); a; a = a->superview()) {
      if (auto* t = dynamic_cast<UITableView*>(a)) {
        if (auto ip = t->indexPathForCell(cell)) done = t->tapRowByUser(*ip);
        break;
      }
    }
  } else if (auto* ccell = dynamic_cast<UICollectionViewCell*>(view)) {
    for (UIView* a = ccell->superview(); a; a = a->superview()) {
      if (auto* cv = dynamic_cast<UICollectionView*>(a)) {
        if (auto ip = cv->indexPathForCell(ccell)) done = cv->tapItemByUser(*ip);
        break;
      }
    }
  } else if (UIView* cellView = cellUnderPlainTouch(view)) {
    // A label or image inside a row takes no touch of its own: the touch selects the row.
    settle();
    return tap(cellView);
  } else {
    CGRect f = view->convertRectToView(view->bounds(), nullptr);
    done = deliverTouches(view, {CGRectGetMidX(f), CGRectGetMidY(f)}, 0).reachedRecognizers;
  }
  settle();
  return done;
}

UIKitDriver::ZoomOutcome UIKitDriver::doubleTapZoomable() {
  auto viewers = findViews([](UIView* v) {
    auto* s = dynamic_cast<UIScrollView*>(v);
    return s && s->delegate() && s->delegate()->viewForZoomingInScrollView(s) && acceptsTouches(v);
  });
  auto zooms = [](UIView* v) {
    auto* s = static_cast<UIScrollView*>(v);
    return s->minimumZoomScale() < s->maximumZoomScale();
  };
  // One that zooms before one that does not: a page that is moving away may still take touches.
  auto viewer = std::find_if(viewers.begin(), viewers.end(), zooms);
  if (viewer == viewers.end()) viewer = viewers.begin();
  if (viewer == viewers.end()) return ZoomOutcome::nothing;
  UIView* s = *viewer;
  CGRect f = s->convertRectToView(s->bounds(), nullptr);
  const CGPoint middle{CGRectGetMidX(f), CGRectGetMidY(f)};
  // The second tap comes within the interval a double tap allows: nothing runs between them.
  deliverTouches(s, middle, 0);
  deliverTouches(s, middle, 0);
  settle();
  return zooms(s) ? ZoomOutcome::zoomed : ZoomOutcome::doesNotZoom;
}

bool UIKitDriver::tapText(const std::string& text) {
  if (UIView* v = findViewWithText(text)) return tap(v);
  if (UIView* v = findViewWithAccessibilityLabel(text)) return tap(v);
  return tapBarButtonItem(text);
}

bool UIKitDriver::tapBarButtonItem(const std::string& text) {
  UIViewController* owner = nullptr;
  auto item = findBarButtonItemOwner(text, &owner);
  if (!item) return false;
  if (item->customView()) return tap(item->customView().get());
  bool ok = item->sendAction(owner ? owner : topViewController());
  settle();
  return ok;
}

bool UIKitDriver::tapLabel(const std::string& label, double hold) {
  if (tapShownLabel(label, hold)) return true;
  // Further along a list, a grid or a page: the user scrolls to it first.
  return revealLabel(label) && tapShownLabel(label, hold);
}

bool UIKitDriver::tapShownLabel(const std::string& label, double hold) {
  auto act = [&](UIView* v) { return hold > 0 ? longPress(v, hold) : tap(v); };
  // Controls and rows that show the text, then those around a label that shows it, then any view
  // that shows it, then accessibility labels; each only where a touch reaches it.
  auto shown = findViews([&](UIView* v) { return textOf(v) == label; });
  auto isTarget = [](UIView* v) { return dynamic_cast<UIControl*>(v) || dynamic_cast<UITableViewCell*>(v); };
  for (auto* v : shown)
    if (isTarget(v) && acceptsTouches(v)) return act(v);
  for (auto* v : shown) {
    for (UIView* a = v->superview(); a; a = a->superview()) {
      if (isTarget(a) && textOf(a) == label && acceptsTouches(a)) return act(a);
    }
  }
  // A segment: its title chooses it.
  for (auto* v : findViews([&](UIView* v) { return dynamic_cast<UISegmentedControl*>(v) && showsLabel(v, label); })) {
    if (acceptsTouches(v)) return hold > 0 ? longPress(v, hold) : chooseSegment(v, label);
  }
  for (auto* v : shown)
    if (acceptsTouches(v)) return act(v);
  for (auto* v : findViews([&](UIView* v) { return v->accessibilityLabel() == label; })) {
    if (acceptsTouches(v)) return act(v);
  }
  if (hold > 0) return false;
  return tapBarButtonItem(label);
}

bool UIKitDriver::tapBackButton() {
  UINavigationBar* bar = backButtonBar();
  if (!bar) return false;
  bool popped = bar->pressBackButtonByUser();
  settle();
  return popped;
}

bool UIKitDriver::longPress(UIView* view, double seconds) {
  if (!acceptsTouches(view)) return false;
  CGRect f = view->convertRectToView(view->bounds(), nullptr);
  Delivery delivery = deliverTouches(view, {CGRectGetMidX(f), CGRectGetMidY(f)}, seconds);
  settle();
  if (!delivery.recognized) {
    // No gesture took the press: a row or item is selected when the finger lifts, as after a tap.
    bool isCell = dynamic_cast<UITableViewCell*>(view) || dynamic_cast<UICollectionViewCell*>(view);
    UIView* cellView = isCell ? view : cellUnderPlainTouch(view);
    if (cellView) return tap(cellView);
  }
  return delivery.reachedRecognizers;
}

bool UIKitDriver::pan(UIView* view, CGPoint from, CGPoint to, int steps) {
  if (!acceptsTouches(view) || steps < 1) return false;
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
  for (UIView* v = view; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers())
      if (g->isEnabled()) recognizers.push_back(g);
  }
  if (recognizers.empty()) return false;
  auto touch = std::make_shared<UITouch>();
  touch->setWindow(view->window());
  touch->setView(view);
  double t = UIKitScheduler::now();
  touch->setWindowLocation(from);
  touch->setTimestamp(t);
  touch->setPhase(UITouchPhaseBegan);
  for (auto& g : recognizers) g->touchesBegan(touch.get());
  for (int i = 1; i <= steps; ++i) {
    CGPoint p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    touch->setWindowLocation(p);
    touch->setTimestamp(t + i / 60.0);
    touch->setPhase(UITouchPhaseMoved);
    for (auto& g : recognizers) g->touchesMoved(touch.get());
  }
  touch->setPhase(UITouchPhaseEnded);
  for (auto& g : recognizers) g->touchesEnded(touch.get());
  settle();
  return true;
}
