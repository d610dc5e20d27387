// The context a custom transition animates in: controllers, views, frames, progress, completion.
#pragma once

#include <memory>
#include <string>

#include "platform/coregraphics/CGGeometry.h"

// Declares the object that a transition hands to its animator and interactive driver. It answers
// lookups for the controllers, views and frames involved, takes progress reports, and is told
// through completeTransition when the animation is over.
class UIView;
class UIViewController;

// The two controller keys go with viewControllerForKey and the two view keys with viewForKey;
// lookup is by string content, not by pointer.
inline constexpr const char* UITransitionContextFromViewControllerKey = "UITransitionContextFromViewControllerKey";
inline constexpr const char* UITransitionContextToViewControllerKey = "UITransitionContextToViewControllerKey";
inline constexpr const char* UITransitionContextFromViewKey = "UITransitionContextFromViewKey";
inline constexpr const char* UITransitionContextToViewKey = "UITransitionContextToViewKey";

class UIViewControllerContextTransitioning {
 public:
  virtual ~UIViewControllerContextTransitioning() = default;
  virtual std::shared_ptr<UIView> containerView() = 0;
  virtual bool isAnimated() const = 0;
  virtual bool isInteractive() const = 0;
  virtual bool transitionWasCancelled() const = 0;
  virtual long presentationStyle() const = 0;
  virtual void updateInteractiveTransition(double percentComplete) = 0;
  virtual void finishInteractiveTransition() = 0;
  virtual void cancelInteractiveTransition() = 0;
  virtual void pauseInteractiveTransition() {}
  // Pass false when the transition was cancelled, so an animator usually passes the negation of
  // transitionWasCancelled.
  virtual void completeTransition(bool didComplete) = 0;
  virtual std::shared_ptr<UIViewController> viewControllerForKey(const std::string& key) = 0;
  virtual std::shared_ptr<UIView> viewForKey(const std::string& key) = 0;
  virtual CGAffineTransform targetTransform() const { return CGAffineTransformIdentity; }
  virtual CGRect initialFrameForViewController(const UIViewController* vc) = 0;
  virtual CGRect finalFrameForViewController(const UIViewController* vc) = 0;
};
