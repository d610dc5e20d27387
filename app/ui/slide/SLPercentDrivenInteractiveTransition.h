// An interactive slide: the animation controller's slide is paused on the container's layer and
// scrubbed by percentage; finishing resumes it, cancelling rewinds it frame by frame.
#pragma once

#include <memory>

#include "platform/uikit/UIViewControllerAnimatedTransitioning.h"

class CALayer;
class DisplayLink;

class SLPercentDrivenInteractiveTransition : public UIViewControllerInteractiveTransitioning,
                                             public std::enable_shared_from_this<SLPercentDrivenInteractiveTransition> {
 public:
  bool isActive() const { return isActive_; }
  const std::shared_ptr<UIViewControllerAnimatedTransitioning>& animationController() const {
    return animationController_;
  }
  void setAnimationController(std::shared_ptr<UIViewControllerAnimatedTransitioning> c) {
    animationController_ = std::move(c);
  }
  double percentComplete() const { return percentComplete_; }
  // Unretained: the context of the running transition.
  UIViewControllerContextTransitioning* transitionContext() const { return transitionContext_; }

  void startInteractiveTransition(UIViewControllerContextTransitioning* context) override;
  // Clamped to 0..1; only while active.
  void updateInteractiveTransition(double percentComplete);
  void cancelInteractiveTransition();
  void finishInteractiveTransition();

 private:
  CALayer* containerLayer() const;
  double duration() const;
  void updatePausedPosition();
  void reversePausedAnimation(DisplayLink& link);

  bool isActive_ = false;
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animationController_;
  double percentComplete_ = 0;
  UIViewControllerContextTransitioning* transitionContext_ = nullptr;
};
