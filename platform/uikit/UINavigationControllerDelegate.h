// The navigation controller's delegate: show callbacks and custom animators.
#pragma once

#include <memory>

// Gives a navigation controller's owner hooks around a push or pop, each with a default body so an
// implementer overrides just what it needs. Two hooks report a controller being shown and return
// nothing; the other two may hand back an animator and an interactive driver for it. The operation
// constants tell the animator hook which kind of change is under way.
class UINavigationController;
class UIViewController;
class UIViewControllerAnimatedTransitioning;
class UIViewControllerInteractiveTransitioning;

using UINavigationControllerOperation = long;
inline constexpr UINavigationControllerOperation UINavigationControllerOperationNone = 0;
inline constexpr UINavigationControllerOperation UINavigationControllerOperationPush = 1;
inline constexpr UINavigationControllerOperation UINavigationControllerOperationPop = 2;

class UINavigationControllerDelegate {
 public:
  virtual ~UINavigationControllerDelegate() = default;
  virtual void navigationControllerWillShowViewControllerAnimated(UINavigationController* nav, UIViewController* vc,
                                                                  bool animated) {
    (void)nav;
    (void)vc;
    (void)animated;
  }
  virtual void navigationControllerDidShowViewControllerAnimated(UINavigationController* nav, UIViewController* vc,
                                                                 bool animated) {
    (void)nav;
    (void)vc;
    (void)animated;
  }
  // Returning null, as the default does, supplies no custom animator. The operation lets one
  // delegate choose by direction, for example an animator for a push (1) and null for a pop (2).
  virtual std::shared_ptr<UIViewControllerAnimatedTransitioning>
  navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
      UINavigationController* nav, UINavigationControllerOperation operation, UIViewController* from,
      UIViewController* to) {
    (void)nav;
    (void)operation;
    (void)from;
    (void)to;
    return nullptr;
  }
  // Takes an animator as its input, so a driver can be matched to the animation it is to steer;
  // null supplies no driver.
  virtual std::shared_ptr<UIViewControllerInteractiveTransitioning>
  navigationControllerInteractionControllerForAnimationController(
      UINavigationController* nav, const std::shared_ptr<UIViewControllerAnimatedTransitioning>& animator) {
    (void)nav;
    (void)animator;
    return nullptr;
  }
};
