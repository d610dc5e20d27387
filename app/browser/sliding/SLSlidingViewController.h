// The root sliding container: a top view controller covering the screen that slides right or
// left to uncover an under-left or under-right view controller. Slides run through an animation
// controller and an interactive transition (the defaults, or the delegate's); the container is
// their transition context and the transition coordinator while a slide runs.
#pragma once

#include <cfloat>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/slide/SLSlidingTransitionHost.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerAnimatedTransitioning.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

// Declares a container that plays three parts at once: the parent of one top controller and up to
// two under controllers, the context that a transition reads, and the coordinator that other code
// hooks its own animations into. A slide is described by an operation value, the top view's
// position and a handful of flags. Context and coordinator getters read the same fields, so
// progress and cancellation are the same through either interface. Finishing or cancelling an
// interactive slide only records the outcome; completeTransition is a separate call. The delegate
// and layout interfaces are the hooks for replacing the animation, the interaction and the frames.
class SLSlidingAnimationController;
class SLSlidingInteractiveTransition;
class SLSlidingViewController;
class UIGestureRecognizer;
class UIPanGestureRecognizer;
class UITapGestureRecognizer;

using SLSlidingViewControllerOperation = long;
// The idle value: currentOperation_ starts here, and shouldAutorotate allows rotation only while
// it holds.
inline constexpr SLSlidingViewControllerOperation SLSlidingViewControllerOperationNone = 0;
inline constexpr SLSlidingViewControllerOperation SLSlidingViewControllerOperationAnchorLeft = 1;
inline constexpr SLSlidingViewControllerOperation SLSlidingViewControllerOperationAnchorRight = 2;
// A reset has two values because the target, the centre, is the same in both cases; the side the
// slide starts from has to travel in the operation itself.
inline constexpr SLSlidingViewControllerOperation SLSlidingViewControllerOperationResetFromLeft = 3;
inline constexpr SLSlidingViewControllerOperation SLSlidingViewControllerOperationResetFromRight = 4;

using SLSlidingViewControllerAnchoredGesture = unsigned long;
// The values are single bits, so they combine with |: Panning | Custom is 1 | 4 = 5. None is zero
// and has no bit to test, so compare with it instead of masking.
inline constexpr SLSlidingViewControllerAnchoredGesture SLSlidingViewControllerAnchoredGestureNone = 0;
inline constexpr SLSlidingViewControllerAnchoredGesture SLSlidingViewControllerAnchoredGesturePanning = 1;
inline constexpr SLSlidingViewControllerAnchoredGesture SLSlidingViewControllerAnchoredGestureTapping = 2;
inline constexpr SLSlidingViewControllerAnchoredGesture SLSlidingViewControllerAnchoredGestureCustom = 4;
// A bit of its own, not the absence of the others, so a mask can hold it beside them: Panning |
// Disabled is 1 | 8 = 9.
inline constexpr SLSlidingViewControllerAnchoredGesture SLSlidingViewControllerAnchoredGestureDisabled = 8;

// "Not set" for the peek and reveal amounts.
inline constexpr double SLSlidingAmountNotSet = DBL_MAX;

// Gives the frame of a controller for a position; CGRectInfinite leaves it to the container.
class SLSlidingViewControllerLayout {
 public:
  virtual ~SLSlidingViewControllerLayout() = default;
  // The position is that of the top view, even when the controller asked about is an under one. An
  // implementation therefore has to look at both arguments before it picks a frame.
  virtual CGRect slidingViewControllerFrameForViewController(SLSlidingViewController* container,
                                                             UIViewController* viewController,
                                                             SLViewControllerTopViewPosition position) = 0;
};

// Every method is optional: null answers leave the container's defaults.
class SLSlidingViewControllerDelegate {
 public:
  virtual ~SLSlidingViewControllerDelegate() = default;
  // The answer comes back in a shared pointer, so it can outlive the call without the delegate
  // keeping a reference of its own.
  virtual std::shared_ptr<UIViewControllerAnimatedTransitioning>
  slidingViewControllerAnimationControllerForOperation(SLSlidingViewController* container,
                                                       SLSlidingViewControllerOperation operation,
                                                       UIViewController* topViewController) {
    (void)container;
    (void)operation;
    (void)topViewController;
    return nullptr;
  }
  // Receives the animation controller, so the interaction can be matched to the animation it will
  // drive.
  virtual std::shared_ptr<UIViewControllerInteractiveTransitioning>
  slidingViewControllerInteractionControllerForAnimationController(
      SLSlidingViewController* container, UIViewControllerAnimatedTransitioning* animationController) {
    (void)container;
    (void)animationController;
    return nullptr;
  }
  // A raw pointer, unlike the two answers above: ownership does not pass to the container, so the
  // delegate must keep the layout alive while the container may still use it.
  virtual SLSlidingViewControllerLayout*
  slidingViewControllerLayoutControllerForTopViewPosition(SLSlidingViewController* container,
                                                          SLViewControllerTopViewPosition position) {
    (void)container;
    (void)position;
    return nullptr;
  }
};

// The context, coordinator and host interfaces are all bases of this one object, so each can be
// handed out as a pointer to it with no state copied between them. Such a pointer is valid only as
// long as the container lives.
class SLSlidingViewController : public UIViewController,
                                public UIViewControllerContextTransitioning,
                                public UIViewControllerTransitionCoordinator,
                                public SLSlidingTransitionHost {
 public:
  using Completion = std::function<void()>;
  using CoordinatorBlock = UIViewControllerTransitionCoordinator::Block;

  SLSlidingViewController();
  ~SLSlidingViewController() override;
  // slidingWithTopViewController: a container of the class T with the top view controller.
  template <class T = SLSlidingViewController>
  static std::shared_ptr<T> slidingWithTopViewController(const std::shared_ptr<UIViewController>& top) {
    // T must be default constructible. The top controller is set after make_shared returns, when a
    // shared pointer already owns the container; inside a constructor the object could not yet
    // hand out shared pointers to itself.
    auto container = std::make_shared<T>();
    container->setTopViewController(top);
    return container;
  }

  // Returns a reference to the member, not a copy. A caller that needs the present controller
  // across a later change must copy the pointer first.
  const std::shared_ptr<UIViewController>& topViewController() const { return topViewController_; }
  void setTopViewController(std::shared_ptr<UIViewController> controller);
  const std::shared_ptr<UIViewController>& underLeftViewController() const { return underLeftViewController_; }
  void setUnderLeftViewController(std::shared_ptr<UIViewController> controller);
  const std::shared_ptr<UIViewController>& underRightViewController() const { return underRightViewController_; }
  void setUnderRightViewController(std::shared_ptr<UIViewController> controller);

  // The answer can be SLSlidingAmountNotSet, which is DBL_MAX, so test for it before using the
  // amount in a width or an offset.
  double anchorLeftPeekAmount() const;
  void setAnchorLeftPeekAmount(double amount);
  double anchorLeftRevealAmount() const;
  void setAnchorLeftRevealAmount(double amount);
  double anchorRightPeekAmount() const;
  void setAnchorRightPeekAmount(double amount);
  // The width of the uncovered under-left view: 0.7 of the shorter side, at most 300 points.
  double anchorRightRevealAmount() const;
  void setAnchorRightRevealAmount(double amount);

  // Unretained.
  SLSlidingViewControllerDelegate* delegate() const { return delegate_; }
  // Stores the bare pointer, so the delegate has to outlive the container or be cleared with
  // setDelegate(nullptr) before it is destroyed.
  void setDelegate(SLSlidingViewControllerDelegate* d) { delegate_ = d; }
  SLSlidingViewControllerAnchoredGesture topViewAnchoredGesture() const { return topViewAnchoredGesture_; }
  // Only stores the mask; recognizers that are already attached are not touched by this call.
  void setTopViewAnchoredGesture(SLSlidingViewControllerAnchoredGesture g) { topViewAnchoredGesture_ = g; }
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& customAnchoredGestures() const {
    return customAnchoredGestures_;
  }
  // Takes the list by value and moves it in, so a caller can pass a temporary without copying each
  // shared pointer. As customAnchoredGesturesViewMap_ holds its recognizers weakly, dropping the
  // old list can leave entries there that no longer lock.
  void setCustomAnchoredGestures(std::vector<std::shared_ptr<UIGestureRecognizer>> g) {
    customAnchoredGestures_ = std::move(g);
  }
  const std::shared_ptr<UIPanGestureRecognizer>& panGesture();
  const std::shared_ptr<UITapGestureRecognizer>& resetTapGesture();

  SLSlidingViewControllerOperation currentOperation() const { return currentOperation_; }
  bool isTransitionInProgress() const { return transitionInProgress_; }
  void setDefaultTransitionDuration(double duration);
  const std::shared_ptr<SLSlidingAnimationController>& defaultAnimationController();
  const std::shared_ptr<SLSlidingInteractiveTransition>& defaultInteractiveTransition();

  // Moves. A move that makes no sense from where the top view is does nothing and never completes.
  void anchorTopViewToRightAnimated(bool animated) override;
  // The forms without a completion override the transition host's, so code that knows only the
  // host interface can start a move.
  void anchorTopViewToLeftAnimated(bool animated) override;
  void resetTopViewAnimated(bool animated) override;
  // Work that must run whatever happens, such as enabling a control again, cannot rest on this
  // callback alone, because an ignored move drops it.
  void anchorTopViewToRightAnimatedOnComplete(bool animated, Completion complete);
  void anchorTopViewToLeftAnimatedOnComplete(bool animated, Completion complete);
  void resetTopViewAnimatedOnComplete(bool animated, Completion complete);
  // The pan gesture's action.
  void detectPanGestureRecognizer(UIPanGestureRecognizer* recognizer);

  // Host.
  std::shared_ptr<UIView> slidingContainerView() override { return view(); }
  SLViewControllerTopViewPosition currentTopViewPosition() const override { return currentTopViewPosition_; }

  // Controller.
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // With automatic forwarding off, UIKit sends the children no appearance calls, so the container
  // has to begin and end their transitions itself. A child left out of that would miss
  // viewWillAppear and the calls that follow it.
  bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
  bool shouldAutomaticallyForwardRotationMethods() const override { return true; }
  // Rotation is refused while an operation is set, so the container's size does not swap partway
  // through a slide.
  bool shouldAutorotate() const override { return currentOperation_ == SLSlidingViewControllerOperationNone; }
  UIViewController* childViewControllerForStatusBarHidden() const override;
  UIViewController* childViewControllerForStatusBarStyle() const override;
  UIViewControllerTransitionCoordinator* transitionCoordinator() override;

  // Transition context.
  std::shared_ptr<UIView> containerView() override { return view(); }
  bool isAnimated() const override { return isAnimated_; }
  bool isInteractive() const override { return isInteractive_; }
  bool transitionWasCancelled() const override { return transitionWasCancelled_; }
  long presentationStyle() const override { return 4; }
  // Records progress and moves no view. The value is stored as given, so the caller keeps it
  // within 0 to 1; after a call with 0.4, percentComplete() returns 0.4.
  void updateInteractiveTransition(double percentComplete) override { currentAnimationPercentage_ = percentComplete; }
  // Clears the flag and ends nothing: the views, the operation and the stored blocks stay as they
  // are until other calls deal with them.
  void finishInteractiveTransition() override { transitionWasCancelled_ = false; }
  // Sets the flag that both transitionWasCancelled() and isCancelled() return, so an animator and
  // a coordinator block see the cancellation at the same moment.
  void cancelInteractiveTransition() override { transitionWasCancelled_ = true; }
  // By UIKit's contract the animator calls this when its animation has ended, usually with the
  // negation of transitionWasCancelled(), so a drag that was let go too early reports false.
  void completeTransition(bool didComplete) override;
  std::shared_ptr<UIViewController> viewControllerForKey(const std::string& key) override;
  // Null for any key, so an animator must reach the views through viewControllerForKey and the
  // controller's own view.
  std::shared_ptr<UIView> viewForKey(const std::string& key) override {
    (void)key;
    return nullptr;
  }
  // A rotation by 0 is the identity, so an animator that applies it leaves the view unturned.
  CGAffineTransform targetTransform() const override { return CGAffineTransformMakeRotation(0); }
  CGRect initialFrameForViewController(const UIViewController* vc) override;
  CGRect finalFrameForViewController(const UIViewController* vc) override;

  // Coordinator.
  bool initiallyInteractive() const override { return isAnimated_ && isInteractive_; }
  bool isInterruptible() const override { return false; }
  bool isCancelled() const override { return transitionWasCancelled_; }
  double transitionDuration() const override;
  double percentComplete() const override { return currentAnimationPercentage_; }
  // A constant: blocks that animate alongside cannot learn from it how fast a drag was moving.
  double completionVelocity() const override { return 1.0; }
  long completionCurve() const override { return 3; }
  bool animateAlongsideTransition(CoordinatorBlock animation, CoordinatorBlock completion) override;
  bool animateAlongsideTransitionInView(UIView* view, CoordinatorBlock animation, CoordinatorBlock completion) override;
  // There is a single slot, so a second handler replaces the first, and an empty one clears it.
  void notifyWhenInteractionEndsUsingBlock(CoordinatorBlock handler) override {
    coordinatorInteractionEnded_ = std::move(handler);
  }

  // The frame of a controller with the top view at a position.
  CGRect frameForViewController(UIViewController* controller, SLViewControllerTopViewPosition position);

 private:
  void moveTopViewToPosition(SLViewControllerTopViewPosition position, bool animated, Completion complete);
  void animateOperation(SLSlidingViewControllerOperation operation);
  bool operationIsValid(SLSlidingViewControllerOperation operation) const;
  // Needs both ends, because the target alone is ambiguous: a move to the centre is ResetFromLeft
  // or ResetFromRight depending on where it began.
  SLSlidingViewControllerOperation operationFromPosition(SLViewControllerTopViewPosition from,
                                                         SLViewControllerTopViewPosition to) const;
  CGRect topViewCalculatedFrameForPosition(SLViewControllerTopViewPosition position);
  CGRect underLeftViewCalculatedFrameForPosition(SLViewControllerTopViewPosition position);
  CGRect underRightViewCalculatedFrameForPosition(SLViewControllerTopViewPosition position);
  CGRect containerFrameFor(UIViewController* controller);
  void updateTopViewGestures();
  // Has to be balanced by endAppearanceForOperation, since UIKit expects every begun appearance
  // transition to be ended.
  void beginAppearanceForOperation();
  // The flag matters because after a cancelled slide a controller that had begun to appear is
  // covered again and must not be left as if it were visible.
  void endAppearanceForOperation(bool cancelled);
  const std::shared_ptr<UIView>& gestureView();
  // Static, so it works from its argument alone and can be given a controller that is no longer in
  // one of the container's fields.
  static void removeChild(const std::shared_ptr<UIViewController>& controller);
  // The step for the top controller and the uncovered under controller, if any.
  void forwardAppearance(const std::function<void(UIViewController&)>& step);
  // An amount stored as set, or the container width minus its set counterpart, or not set.
  double amountFromPair(double own, double other) const;

  std::shared_ptr<UIViewController> topViewController_, underLeftViewController_, underRightViewController_;
  // One amount of a pair is enough, because amountFromPair derives the other from the width: in a
  // container 320 points wide, a peek of 44 gives a reveal of 320 - 44 = 276.
  double anchorLeftPeekAmount_ = SLSlidingAmountNotSet, anchorLeftRevealAmount_ = SLSlidingAmountNotSet;
  double anchorRightPeekAmount_ = SLSlidingAmountNotSet, anchorRightRevealAmount_ = SLSlidingAmountNotSet;
  SLSlidingViewControllerDelegate* delegate_ = nullptr;
  SLSlidingViewControllerAnchoredGesture topViewAnchoredGesture_ = SLSlidingViewControllerAnchoredGestureNone;
  std::vector<std::shared_ptr<UIGestureRecognizer>> customAnchoredGestures_;
  std::shared_ptr<UIPanGestureRecognizer> panGesture_;
  std::shared_ptr<UITapGestureRecognizer> resetTapGesture_;
  std::shared_ptr<UIView> gestureView_;
  // Gesture recognizer to the view it was taken from, both weak.
  std::vector<std::pair<std::weak_ptr<UIGestureRecognizer>, UIView*>> customAnchoredGesturesViewMap_;

  SLViewControllerTopViewPosition currentTopViewPosition_ = SLViewControllerTopViewPositionCentered;
  SLSlidingViewControllerOperation currentOperation_ = SLSlidingViewControllerOperationNone;
  // Kept apart from the current pair below, so a delegate's answer for one slide need not displace
  // the defaults.
  std::shared_ptr<SLSlidingAnimationController> defaultAnimationController_;
  std::shared_ptr<SLSlidingInteractiveTransition> defaultInteractiveTransition_;
  // Shared ownership lets the object in use survive a slide even if the delegate drops its own
  // reference.
  std::shared_ptr<UIViewControllerAnimatedTransitioning> currentAnimationController_;
  std::shared_ptr<UIViewControllerInteractiveTransitioning> currentInteractiveTransition_;
  double currentAnimationPercentage_ = 0;
  // transitionWasCancelled_ starts false, so a slide that is never interactive counts as not
  // cancelled. A value left true by an earlier slide would be reported for the next one too, so it
  // has to be false when a slide begins.
  bool isAnimated_ = false, isInteractive_ = false, transitionWasCancelled_ = false, transitionInProgress_ = false;
  Completion animationComplete_;
  // Empty until a block is registered. Calling an empty std::function throws
  // std::bad_function_call, so test each one before use.
  CoordinatorBlock coordinatorAnimations_, coordinatorCompletion_, coordinatorInteractionEnded_;
};

// The sliding container holding a controller: up through parents, or the presenter where there
// is no parent (the controller itself is not tested); null when none.
SLSlidingViewController* slidingViewController(const UIViewController* controller);
