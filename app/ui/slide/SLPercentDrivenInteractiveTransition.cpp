// Pausing, scrubbing, resuming and rewinding the container layer's time.
#include "app/ui/slide/SLPercentDrivenInteractiveTransition.h"

#include <algorithm>

#include "platform/dispatch/DisplayLink.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"

namespace {
// Plays an animation by hand, by freezing the container layer's clock and setting its time.
// Starting clears old sublayer animations, lets the animation controller add its own, then holds
// them at the first frame. Updates move the frozen time, finishing lets the clock run on from
// there, and cancelling walks it back with a display link. The start call must come first, since
// it stores the context that the other steps use and sets the active flag they check.
void removeAnimationsRecursively(CALayer* layer) {
  for (CALayer* sublayer : layer->sublayers()) {
    sublayer->removeAllAnimations();
    removeAnimationsRecursively(sublayer);
  }
}
}  // namespace

CALayer* SLPercentDrivenInteractiveTransition::containerLayer() const {
  if (!transitionContext_) return nullptr;
  auto view = transitionContext_->containerView();
  return view ? view->layer() : nullptr;
}

double SLPercentDrivenInteractiveTransition::duration() const {
  return animationController_ ? animationController_->transitionDuration(transitionContext_) : 0;
}

void SLPercentDrivenInteractiveTransition::startInteractiveTransition(UIViewControllerContextTransitioning* context) {
  isActive_ = true;
  transitionContext_ = context;
  // Must run before animateTransition, or it would strip the slide just added. Animations on the
  // container layer itself are left alone.
  if (CALayer* layer = containerLayer()) removeAnimationsRecursively(layer);
  if (animationController_) animationController_->animateTransition(context);
  updateInteractiveTransition(0);
}

void SLPercentDrivenInteractiveTransition::updateInteractiveTransition(double percentComplete) {
  if (!isActive_) return;
  // The context hears the value held before this update, as the container has always been told.
  transitionContext_->updateInteractiveTransition(percentComplete_);
  percentComplete_ = std::clamp(percentComplete, 0.0, 1.0);
  updatePausedPosition();
}

void SLPercentDrivenInteractiveTransition::updatePausedPosition() {
  CALayer* layer = containerLayer();
  if (!layer) return;
  layer->setSpeed(0);
  // At speed 0 the layer's time is the offset alone, so the offset picks the frame shown: 0.4 of a
  // 0.25 s slide gives 0.1 s.
  layer->setTimeOffset(duration() * percentComplete_);
}

void SLPercentDrivenInteractiveTransition::cancelInteractiveTransition() {
  if (!isActive_) return;
  transitionContext_->cancelInteractiveTransition();
  std::weak_ptr<SLPercentDrivenInteractiveTransition> weak = weak_from_this();
  auto link = DisplayLink::displayLinkWithTarget([weak](DisplayLink& l) {
    // The link holds the transition weakly, so a pending rewind does not keep it alive; once it is
    // gone, the next tick stops the link.
    if (auto self = weak.lock()) self->reversePausedAnimation(l);
    else l.invalidate();
  });
  link->addToRunLoop(RunLoop::main(), kRunLoopDefaultMode);
}

void SLPercentDrivenInteractiveTransition::reversePausedAnimation(DisplayLink& link) {
  double total = duration();
  // Rewinds at the slide's own pace: a 1/60 s frame of a 0.25 s slide takes off about 0.067, so a
  // rewind from 0.5 ends on the eighth frame. With no duration, 1.0 is taken off and the rewind
  // ends at once.
  percentComplete_ -= total > 0 ? link.duration() / total : 1.0;
  if (percentComplete_ <= 0) {
    percentComplete_ = 0;
    link.invalidate();
  }
  updatePausedPosition();
  // The branch above stores exactly 0, so the equality test is reliable.
  if (percentComplete_ == 0) {
    isActive_ = false;
    if (CALayer* layer = containerLayer()) {
      layer->removeAllAnimations();
      layer->setSpeed(1);
    }
  }
}

void SLPercentDrivenInteractiveTransition::finishInteractiveTransition() {
  if (!isActive_) return;
  isActive_ = false;
  transitionContext_->finishInteractiveTransition();
  CALayer* layer = containerLayer();
  if (!layer) return;
  // Read before the reset below, which wipes it.
  double paused = layer->timeOffset();
  layer->setSpeed(1);
  layer->setTimeOffset(0);
  layer->setBeginTime(0);
  // The begin time is cleared first because the conversion depends on it. Starting the layer the
  // paused time ago makes it resume where it stood: paused at 0.1 s, its local time is now 0.1 s
  // and runs on.
  layer->setBeginTime(layer->convertTimeFromLayer(CACurrentMediaTime(), nullptr) - paused);
}
