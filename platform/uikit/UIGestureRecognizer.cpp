// Recognizer states, target actions, require-to-fail, and the tap, long-press and pan rules.
#include "platform/uikit/UIGestureRecognizer.h"

#include <any>
#include <cmath>

#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIView.h"

namespace {
double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
// A tap tolerates exactly 10 points and fails beyond that, while a pan begins at exactly 10.
constexpr double kTapSlop = 10;
constexpr double kPanHysteresis = 10;
constexpr double kMultiTapInterval = 0.35;
}  // namespace

UIGestureRecognizer::UIGestureRecognizer(std::weak_ptr<UIResponder> target, std::string action) {
  addTarget(std::move(target), std::move(action));
}

UIGestureRecognizer::UIGestureRecognizer(Handler handler) { addHandler(std::move(handler)); }

void UIGestureRecognizer::addTarget(std::weak_ptr<UIResponder> target, std::string action) {
  targets_.push_back({std::move(target), std::move(action)});
}

void UIGestureRecognizer::addHandler(Handler handler) {
  if (handler) handlers_.push_back(std::move(handler));
}

void UIGestureRecognizer::setEnabled(bool e) {
  enabled_ = e;
  // A gesture already under way reports Cancelled first, so its targets can stop what they
  // started, and then returns to Possible.
  if (!e && state_ != UIGestureRecognizerStatePossible) {
    if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
      setState(UIGestureRecognizerStateCancelled);
    reset();
  }
}

void UIGestureRecognizer::setState(UIGestureRecognizerState s) {
  // Stored before anything is sent, so actions and dependents that read the state see the new one.
  state_ = s;
  if (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged ||
      s == UIGestureRecognizerStateEnded || s == UIGestureRecognizerStateCancelled) {
    sendActions();
  }
  // Began already counts as recognized: a recognizer waiting on a pan or long press fails when
  // that gesture starts, not when it ends. Actions go out before dependents are told.
  if (s == UIGestureRecognizerStateEnded || s == UIGestureRecognizerStateBegan) {
    for (auto& w : dependents_)
      if (auto d = w.lock()) d->requiredGestureDidFinish(this, true);
  }
  if (s == UIGestureRecognizerStateFailed) {
    for (auto& w : dependents_)
      if (auto d = w.lock()) d->requiredGestureDidFinish(this, false);
  }
}

void UIGestureRecognizer::sendActions() {
  // Keeps the recognizer alive if an action drops the last other reference. It must be owned by a
  // shared_ptr, or shared_from_this throws.
  auto keep = shared_from_this();
  auto handlers = handlers_;
  for (auto& h : handlers) h(*this);
  // Copied after the handlers have run, so targets they add or remove already count in this pass.
  auto targets = targets_;
  std::any sender = keep;
  for (auto& t : targets) {
    if (auto r = t.target.lock()) r->performAction(t.action, sender);
  }
}

void UIGestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<UIGestureRecognizer>& other) {
  // Waiting on itself would never end, so that is ignored along with null.
  if (!other || other.get() == this) return;
  requiredToFail_.push_back(other);
  // Both directions are weak, so linked recognizers do not keep each other alive.
  other->dependents_.push_back(weak_from_this());
}

// Decides the fate of a gesture whose own conditions are met: fail, wait or recognize. With a
// single tap that requires a double tap, the first release leaves the double tap Possible and
// still touching, so the single tap waits. When the double tap times out, requiredGestureDidFinish
// calls back here and the single tap is recognized.
void UIGestureRecognizer::recognizeWhenAllowed() {
  for (auto& w : requiredToFail_) {
    auto r = w.lock();
    if (!r) continue;
    if (r->state_ == UIGestureRecognizerStateBegan || r->state_ == UIGestureRecognizerStateChanged ||
        r->state_ == UIGestureRecognizerStateEnded) {
      fail();
      return;
    }
    if (r->state_ == UIGestureRecognizerStatePossible && r->touching_) {
      waitingForRequired_ = true;
      return;
    }
  }
  // Asked only once no requirement blocks; without a delegate the gesture goes ahead.
  if (auto* d = delegate(); d && !d->gestureRecognizerShouldBegin(this)) {
    fail();
    return;
  }
  // Goes straight from Possible to Ended. The reset must follow, since actions read the state.
  setState(UIGestureRecognizerStateEnded);
  reset();
}

void UIGestureRecognizer::requiredGestureDidFinish(UIGestureRecognizer*, bool recognized) {
  if (!waitingForRequired_) return;
  // Cleared first because recognizeWhenAllowed may set it again for another requirement.
  waitingForRequired_ = false;
  if (recognized) fail();
  else recognizeWhenAllowed();
}

void UIGestureRecognizer::fail() {
  // Dependents are told while the state is Failed, so this recognizer does not block them although
  // touching_ is still set.
  setState(UIGestureRecognizerStateFailed);
  reset();
}

void UIGestureRecognizer::reset() {
  // Written directly and not through setState, so going back to Possible sends nothing.
  state_ = UIGestureRecognizerStatePossible;
  touching_ = false;
  waitingForRequired_ = false;
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
  // The stored point is in window coordinates; the null source view stands for the window.
  return view ? view->convertPointFromView(windowLocation_, nullptr) : windowLocation_;
}

void UIGestureRecognizer::touchesBegan(UITouch* t) {
  touching_ = true;
  windowLocation_ = t->windowLocation();
}
void UIGestureRecognizer::touchesMoved(UITouch* t) { windowLocation_ = t->windowLocation(); }
void UIGestureRecognizer::touchesEnded(UITouch* t) { windowLocation_ = t->windowLocation(); }
void UIGestureRecognizer::touchesCancelled(UITouch*) {
  // Only a gesture that has begun reports the cancellation; one still Possible just resets.
  if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateCancelled);
  reset();
}

// ---- tap

void UITapGestureRecognizer::touchesBegan(UITouch* t) {
  UIGestureRecognizer::touchesBegan(t);
  // Set by the first tap only, so movement in later taps is measured from where the sequence
  // started.
  if (tapsSeen_ == 0) start_ = t->windowLocation();
}

void UITapGestureRecognizer::touchesMoved(UITouch* t) {
  UIGestureRecognizer::touchesMoved(t);
  if (distance(start_, t->windowLocation()) > kTapSlop) fail();
}

void UITapGestureRecognizer::touchesEnded(UITouch* t) {
  UIGestureRecognizer::touchesEnded(t);
  if (state() != UIGestureRecognizerStatePossible) return;
  ++tapsSeen_;
  if (tapsSeen_ >= tapsRequired_) {
    recognizeWhenAllowed();
    return;
  }
  // Wait for the next tap; without it the gesture fails.
  long seen = tapsSeen_;
  std::weak_ptr<UIGestureRecognizer> weak = weak_from_this();
  UIKitScheduler::after(
      kMultiTapInterval,
      [weak, seen] {
        auto g = std::static_pointer_cast<UITapGestureRecognizer>(weak.lock());
        if (g && g->tapsSeen_ == seen && g->state() == UIGestureRecognizerStatePossible) g->fail();
      },
      false);
}

void UITapGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  tapsSeen_ = 0;
}

// ---- long press

void UILongPressGestureRecognizer::touchesBegan(UITouch* t) {
  UIGestureRecognizer::touchesBegan(t);
  start_ = t->windowLocation();
  std::weak_ptr<UIGestureRecognizer> weak = weak_from_this();
  timer_ = UIKitScheduler::after(
      minimumPressDuration_,
      [weak] {
        auto g = std::static_pointer_cast<UILongPressGestureRecognizer>(weak.lock());
        // The press counts only if the recognizer still exists, the finger is down and nothing has
        // decided the gesture yet.
        if (!g || !g->touching_ || g->state() != UIGestureRecognizerStatePossible) return;
        // The timer has fired, and 0 marks that none is pending.
        g->timer_ = 0;
        // The delegate is asked when the hold time is reached, not at touch-down.
        if (auto* d = g->delegate(); d && !d->gestureRecognizerShouldBegin(g.get())) {
          g->fail();
          return;
        }
        g->setState(UIGestureRecognizerStateBegan);
      },
      false);
}

void UILongPressGestureRecognizer::touchesMoved(UITouch* t) {
  UIGestureRecognizer::touchesMoved(t);
  // Distance matters only before the press begins; afterwards each move reports Changed, however
  // far it goes.
  if (state() == UIGestureRecognizerStatePossible) {
    if (distance(start_, t->windowLocation()) > allowableMovement_) {
      UIKitScheduler::cancel(timer_);
      fail();
    }
  } else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateChanged);
  }
}

void UILongPressGestureRecognizer::touchesEnded(UITouch* t) {
  UIGestureRecognizer::touchesEnded(t);
  UIKitScheduler::cancel(timer_);
  if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateEnded);
    reset();
  } else {
    // Released before the hold time: failing lets recognizers that wait on this one go on.
    fail();
  }
}

void UILongPressGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  UIKitScheduler::cancel(timer_);
  timer_ = 0;
}

// ---- pan

void UIPanGestureRecognizer::touchesBegan(UITouch* t) {
  UIGestureRecognizer::touchesBegan(t);
  start_ = last_ = t->windowLocation();
  lastTime_ = t->timestamp();
  velocity_ = {};
  moved_ = false;
}

void UIPanGestureRecognizer::touchesMoved(UITouch* t) {
  UIGestureRecognizer::touchesMoved(t);
  CGPoint p = t->windowLocation();
  double dt = t->timestamp() - lastTime_;
  // Samples with the same timestamp keep the previous velocity and avoid a division by zero.
  // Moving 5 points in 0.1 gives 50.
  if (dt > 0) velocity_ = {(p.x - last_.x) / dt, (p.y - last_.y) / dt};
  last_ = p;
  lastTime_ = t->timestamp();
  if (state() == UIGestureRecognizerStatePossible) {
    // A move from (0,0) to (6,8) is exactly 10 and begins the pan. start_ stays put, so the first
    // reported translation is the whole (6,8).
    if (distance(start_, p) < kPanHysteresis) return;
    if (auto* d = delegate(); d && !d->gestureRecognizerShouldBegin(this)) {
      fail();
      return;
    }
    moved_ = true;
    setState(UIGestureRecognizerStateBegan);
  } else if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateChanged);
  }
}

void UIPanGestureRecognizer::touchesEnded(UITouch* t) {
  UIGestureRecognizer::touchesEnded(t);
  if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateEnded);
    reset();
  } else {
    // The finger lifted before the pan began, so there is no Ended action.
    fail();
  }
}

void UIPanGestureRecognizer::touchesCancelled(UITouch* t) { UIGestureRecognizer::touchesCancelled(t); }

void UIPanGestureRecognizer::reset() {
  // Start, last point and velocity are left alone, so they stay readable until the next touch
  // begins.
  UIGestureRecognizer::reset();
  moved_ = false;
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView*) const {
  // Measured along the window's axes, whichever view is passed.
  return {last_.x - start_.x, last_.y - start_.y};
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView*) {
  // Moves the start so that the current translation equals the given one. With the last point at
  // (50,20), setting (0,0) makes the next move to (55,20) read (5,0), which lets callers take
  // increments.
  start_ = {last_.x - translation.x, last_.y - translation.y};
}

// Zero until a move with a later timestamp arrives. Lifting the finger does not update it, so at
// Ended it still holds the speed of the last move.
CGPoint UIPanGestureRecognizer::velocityInView(const UIView*) const { return velocity_; }
