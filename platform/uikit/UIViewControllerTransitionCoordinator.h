// What a running transition tells the controllers involved, and how they join its animation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/coregraphics/CGGeometry.h"

// Declares what controllers see of a running transition: a read-only context describing its state,
// and a coordinator that adds ways to join it. Blocks given to the coordinator receive the
// context, so they can check isCancelled before settling their own state.
class UIView;
class UIViewController;

class UIViewControllerTransitionCoordinatorContext {
 public:
  virtual ~UIViewControllerTransitionCoordinatorContext() = default;
  virtual bool isAnimated() const = 0;
  virtual long presentationStyle() const = 0;
  virtual bool initiallyInteractive() const = 0;
  virtual bool isInterruptible() const { return false; }
  virtual bool isInteractive() const = 0;
  virtual bool isCancelled() const = 0;
  virtual double transitionDuration() const = 0;
  virtual double percentComplete() const = 0;
  virtual double completionVelocity() const = 0;
  virtual long completionCurve() const = 0;
  virtual std::shared_ptr<UIViewController> viewControllerForKey(const std::string& key) = 0;
  virtual std::shared_ptr<UIView> viewForKey(const std::string& key) = 0;
  virtual std::shared_ptr<UIView> containerView() = 0;
  virtual CGAffineTransform targetTransform() const { return CGAffineTransformIdentity; }
};

// Virtual inheritance lets an implementation reach the context by several base paths and still
// hold one copy of it. The cost is that a context pointer can't be static_cast back to a
// coordinator; that takes dynamic_cast.
class UIViewControllerTransitionCoordinator : public virtual UIViewControllerTransitionCoordinatorContext {
 public:
  using Block = std::function<void(UIViewControllerTransitionCoordinatorContext* context)>;
  virtual bool animateAlongsideTransition(Block animation, Block completion) = 0;
  virtual bool animateAlongsideTransitionInView(UIView* view, Block animation, Block completion) = 0;
  virtual void notifyWhenInteractionEndsUsingBlock(Block handler) = 0;
};
