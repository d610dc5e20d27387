// The pan-driven slide of the sliding container's top view.
#pragma once

#include "app/ui/slide/SLPercentDrivenInteractiveTransition.h"
#include "app/ui/slide/SLSlidingTransitionHost.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

class UIPanGestureRecognizer;

class SLSlidingInteractiveTransition : public SLPercentDrivenInteractiveTransition {
 public:
  using CoordinatorBlock = UIViewControllerTransitionCoordinator::Block;

  // The container is unretained: it owns this transition.
  explicit SLSlidingInteractiveTransition(SLSlidingTransitionHost* slidingViewController)
      : slidingViewController_(slidingViewController) {}

  SLSlidingTransitionHost* slidingViewController() const { return slidingViewController_; }
  bool positiveLeftToRight() const { return positiveLeftToRight_; }
  double fullWidth() const { return fullWidth_; }
  double currentPercentage() const { return currentPercentage_; }
  const CoordinatorBlock& coordinatorInteractionEnded() const { return coordinatorInteractionEnded_; }
  void setCoordinatorInteractionEnded(CoordinatorBlock b) { coordinatorInteractionEnded_ = std::move(b); }

  void startInteractiveTransition(UIViewControllerContextTransitioning* context) override;
  // Began starts a move from where the top view is; changed scrubs; ended or cancelled finishes
  // when the finger moves the way of the slide, else cancels.
  void updateTopViewHorizontalCenterWithRecognizer(UIPanGestureRecognizer* recognizer);

 private:
  SLSlidingTransitionHost* slidingViewController_;
  bool positiveLeftToRight_ = false;
  double fullWidth_ = 0;
  double currentPercentage_ = 0;
  CoordinatorBlock coordinatorInteractionEnded_;
};
