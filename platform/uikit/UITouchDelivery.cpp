// Touch locations and the window's delivery of touches to views and gesture recognizers.
#include <algorithm>

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

// Converts touch points into view coordinates and routes an event's touches. sendEvent fixes a
// touch's target by hit test in the began phase, then offers the touch to the gesture recognizers
// up the superview chain before the target view itself. The stored target is reused for later
// phases, so a drag that leaves the view still reaches it.
CGPoint UITouch::locationInView(const UIView* view) const {
  return view ? view->convertPointFromView(location_, nullptr) : location_;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
  return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

void UIWindow::sendEvent(UIEvent* event) {
  if (!event) return;
  for (auto& touch : event->allTouches()) {
    if (touch->phase() == UITouchPhaseBegan) {
      touch->setWindow(this);
      touch->setView(hitTest(touch->windowLocation(), event));
    }
    UIView* target = touch->view();
    // Without a hit view there is nobody to deliver to, so the loop goes on to the next touch.
    if (!target) continue;
    // Recognizers of the hit view and its ancestors see the touch, innermost first.
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
    for (UIView* v = target; v; v = v->superview()) {
      for (auto& g : v->gestureRecognizers())
        if (g->isEnabled()) recognizers.push_back(g);
    }
    // Handlers run from a separate list of shared pointers, so one that adds or removes
    // recognizers does not disturb this loop.
    for (auto& g : recognizers) {
      if (auto* d = g->delegate();
          d && touch->phase() == UITouchPhaseBegan && !d->gestureRecognizerShouldReceiveTouch(g.get(), touch.get()))
        continue;
      switch (touch->phase()) {
        case UITouchPhaseBegan: g->touchesBegan(touch.get()); break;
        case UITouchPhaseMoved: g->touchesMoved(touch.get()); break;
        case UITouchPhaseEnded: g->touchesEnded(touch.get()); break;
        case UITouchPhaseCancelled: g->touchesCancelled(touch.get()); break;
        default: break;
      }
    }
    std::vector<std::shared_ptr<UITouch>> one{touch};
    switch (touch->phase()) {
      case UITouchPhaseBegan: target->touchesBegan(one, event); break;
      case UITouchPhaseMoved: target->touchesMoved(one, event); break;
      case UITouchPhaseEnded: target->touchesEnded(one, event); break;
      case UITouchPhaseCancelled: target->touchesCancelled(one, event); break;
      default: break;
    }
  }
}
