// The animator of a custom transition, and the interactive driver of one.
#pragma once

#include <memory>

// Declares the two callback interfaces a custom transition plugs in: an animator that times and
// runs the animation, and a driver that starts it interactively. Both work on a context passed as
// a raw pointer, so they don't own it.
class UIViewControllerContextTransitioning;

class UIViewControllerAnimatedTransitioning {
 public:
  virtual ~UIViewControllerAnimatedTransitioning() = default;
  virtual double transitionDuration(UIViewControllerContextTransitioning* context) = 0;
  virtual void animateTransition(UIViewControllerContextTransitioning* context) = 0;
  virtual void animationEnded(bool transitionCompleted) { (void)transitionCompleted; }
};

class UIViewControllerInteractiveTransitioning {
 public:
  virtual ~UIViewControllerInteractiveTransitioning() = default;
  virtual void startInteractiveTransition(UIViewControllerContextTransitioning* context) = 0;
  virtual double completionSpeed() const { return 1.0; }
  virtual long completionCurve() const { return 0; }
  // An implementer that doesn't override this asks for an interactive start.
  virtual bool wantsInteractiveStart() const { return true; }
};
