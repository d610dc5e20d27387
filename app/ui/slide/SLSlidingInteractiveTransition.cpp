// From pan translation and velocity to the slide's percentage and its end.
#include "app/ui/slide/SLSlidingInteractiveTransition.h"

#include <cmath>

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"

// Turns a pan into a slide of the top view. When the pan begins, the host is asked for a move; the
// start call then reads from the context which way and how far the view travels. Each change
// divides the finger's translation by that distance to scrub the base class, and the end of the
// pan picks finish or cancel from the velocity's sign.
void SLSlidingInteractiveTransition::startInteractiveTransition(UIViewControllerContextTransitioning* context) {
  SLPercentDrivenInteractiveTransition::startInteractiveTransition(context);
  auto top = context->viewControllerForKey(SLTransitionContextTopViewControllerKey);
  CGRect initial = context->initialFrameForViewController(top.get());
  CGRect final = context->finalFrameForViewController(top.get());
  // Left edge going from 0 to 200 gives true and a width of 200; going back from 200 to 0 gives
  // false with the same width.
  positiveLeftToRight_ = CGRectGetMinX(initial) < CGRectGetMinX(final);
  fullWidth_ = std::fabs(CGRectGetMinX(final) - CGRectGetMinX(initial));
  currentPercentage_ = 0;
}

void SLSlidingInteractiveTransition::updateTopViewHorizontalCenterWithRecognizer(UIPanGestureRecognizer* recognizer) {
  if (!recognizer || !slidingViewController_) return;
  auto view = slidingViewController_->slidingContainerView();
  double translationX = recognizer->translationInView(view.get()).x;
  double velocityX = recognizer->velocityInView(view.get()).x;
  switch (recognizer->state()) {
    case UIGestureRecognizerStateBegan: {
      auto position = slidingViewController_->currentTopViewPosition();
      if (position == SLViewControllerTopViewPositionCentered) {
        // A velocity of exactly 0 counts as leftward here.
        if (velocityX > 0) slidingViewController_->anchorTopViewToRightAnimated(true);
        else slidingViewController_->anchorTopViewToLeftAnimated(true);
      } else if (position == SLViewControllerTopViewPositionAnchoredLeft ||
                 position == SLViewControllerTopViewPositionAnchoredRight) {
        slidingViewController_->resetTopViewAnimated(true);
      }
      break;
    }
    case UIGestureRecognizerStateChanged: {
      // Makes movement along the slide positive in both directions: on a leftward slide of 200, a
      // translation of -50 becomes 50, or 0.25.
      if (!positiveLeftToRight_) translationX = -translationX;
      // A slide of no width cannot be scrubbed; it stays where it is.
      double percentage = fullWidth_ > 0 ? translationX / fullWidth_ : 0;
      // Dragging back past the starting point holds the slide at 0.
      if (percentage < 0) percentage = 0;
      // Not capped at the top: 250 over a width of 200 is kept here as 1.25, while the base class
      // clamps its own value to 1.
      currentPercentage_ = percentage;
      updateInteractiveTransition(percentage);
      break;
    }
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled: {
      // Called before finish or cancel, so the block runs while the transition is still active.
      if (coordinatorInteractionEnded_) {
        coordinatorInteractionEnded_(
            dynamic_cast<UIViewControllerTransitionCoordinatorContext*>(slidingViewController_));
      }
      bool movingRight = velocityX > 0;
      // Only direction decides, not distance: a rightward slide at 0.8 is cancelled if the finger
      // is moving left, or is still, when it lifts.
      if (movingRight == positiveLeftToRight_) finishInteractiveTransition();
      else cancelInteractiveTransition();
      break;
    }
    default: break;
  }
}
