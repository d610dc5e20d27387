// The slide: the top view from its initial to its final frame, the uncovered controller's view
// placed below it first.
#include "app/ui/slide/SLSlidingAnimationController.h"

#include "app/ui/slide/SLSlidingTransitionHost.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"

// Runs the top view's slide, with its length and the coordinator's blocks taken from what was set
// beforehand. The starting frames and view order are put in place first, then one UIView animation
// moves the top view together with the alongside block. Its completion settles the frame, tells
// the coordinator and finally reports to the context.
double SLSlidingAnimationController::transitionDuration(UIViewControllerContextTransitioning*) {
  return defaultTransitionDuration_ != 0 ? defaultTransitionDuration_ : 0.25;
}

void SLSlidingAnimationController::animateTransition(UIViewControllerContextTransitioning* context) {
  if (!context) return;
  auto topController = context->viewControllerForKey(SLTransitionContextTopViewControllerKey);
  auto toController = context->viewControllerForKey(UITransitionContextToViewControllerKey);
  auto containerView = context->containerView();
  if (!topController) return;
  auto topView = topController->view();
  topView->setFrame(context->initialFrameForViewController(topController.get()));
  // When the arriving controller is the top one itself, there is no second view to lay underneath.
  if (toController && toController != topController) {
    auto toView = toController->view();
    toView->setFrame(context->finalFrameForViewController(toController.get()));
    if (containerView) containerView->insertSubviewBelowSubview(toView, topView.get());
  }
  // The container answers the coordinator's questions as well.
  auto* coordinatorContext = dynamic_cast<UIViewControllerTransitionCoordinatorContext*>(context);
  // Local copies are captured by the closures, so setting other blocks later does not change a
  // slide already under way.
  auto animations = coordinatorAnimations_;
  auto completion = coordinatorCompletion_;
  CGRect finalFrame = context->finalFrameForViewController(topController.get());
  CGRect initialFrame = context->initialFrameForViewController(topController.get());
  UIView::animateWithDurationAnimationsCompletion(
      transitionDuration(context),
      [=] {
        // A linear curve keeps a scrubbed slide in step with its percentage: at half the time the
        // view has covered half the distance.
        UIView::setAnimationCurve(UIViewAnimationCurveLinear);
        if (animations) animations(coordinatorContext);
        topView->setFrame(finalFrame);
      },
      [=](bool finished) {
        // The animation block has already set the final frame on the view, so a cancelled slide
        // must put the initial one back.
        if (context->transitionWasCancelled()) topView->setFrame(initialFrame);
        if (completion) completion(coordinatorContext);
        // Comes last, as the lines above still use the context.
        context->completeTransition(finished);
      });
}
