// The default slide of the sliding container's top view: linear, 0.25 s unless set, with the
// coordinator's alongside animations and completion.
#pragma once

#include "platform/uikit/UIViewControllerAnimatedTransitioning.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

class SLSlidingAnimationController : public UIViewControllerAnimatedTransitioning {
 public:
  using CoordinatorBlock = UIViewControllerTransitionCoordinator::Block;

  // 0 means the default of 0.25 s.
  double defaultTransitionDuration() const { return defaultTransitionDuration_; }
  void setDefaultTransitionDuration(double d) { defaultTransitionDuration_ = d; }
  const CoordinatorBlock& coordinatorAnimations() const { return coordinatorAnimations_; }
  void setCoordinatorAnimations(CoordinatorBlock b) { coordinatorAnimations_ = std::move(b); }
  const CoordinatorBlock& coordinatorCompletion() const { return coordinatorCompletion_; }
  void setCoordinatorCompletion(CoordinatorBlock b) { coordinatorCompletion_ = std::move(b); }

  double transitionDuration(UIViewControllerContextTransitioning* context) override;
  void animateTransition(UIViewControllerContextTransitioning* context) override;

 private:
  double defaultTransitionDuration_ = 0;
  CoordinatorBlock coordinatorAnimations_;
  CoordinatorBlock coordinatorCompletion_;
};
