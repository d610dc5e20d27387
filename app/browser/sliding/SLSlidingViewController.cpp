// The sliding container: children, amounts and frames, moves through the animation and
// interactive controllers, completion, appearance forwarding and the anchored gestures.
#include "app/browser/sliding/SLSlidingViewController.h"

#include <algorithm>

#include "app/ui/slide/SLSlidingAnimationController.h"
#include "app/ui/slide/SLSlidingInteractiveTransition.h"
#include "platform/foundation/Exception.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIView.h"

// Holds a top view controller and an optional one under each side, and slides the top one between
// a centred and two anchored positions. A move becomes an operation, is checked against the
// current position, and runs through an animation or interactive controller with this object as
// the transition context. completeTransition then records the resulting position and clears the
// state of the move. transitionInProgress_ keeps moves from overlapping, while currentOperation_
// tells the frame, key and appearance methods which move is running. The top controller must be
// set before the view loads.
SLSlidingViewController::SLSlidingViewController() {
  setAnchorLeftPeekAmount(44);
  setAnchorRightRevealAmount(276);
  registerAction("detectPanGestureRecognizer:", [this](const std::any& sender) {
    // The pointer form of any_cast yields null for another sender type instead of throwing. A
    // recognizer that is not a pan becomes null in the dynamic_cast, which
    // detectPanGestureRecognizer ignores.
    if (auto* g = std::any_cast<std::shared_ptr<UIGestureRecognizer>>(&sender)) {
      detectPanGestureRecognizer(dynamic_cast<UIPanGestureRecognizer*>(g->get()));
    }
  });
  registerAction("resetTopViewAnimated:", [this](const std::any&) { resetTopViewAnimated(true); });
}

SLSlidingViewController::~SLSlidingViewController() = default;

// ---- children

void SLSlidingViewController::removeChild(const std::shared_ptr<UIViewController>& controller) {
  if (!controller) return;
  // Asks for the view only if it is loaded, so that removing a controller does not create its
  // view.
  if (auto v = controller->viewIfLoaded()) v->removeFromSuperview();
  // Containment order matters: the child is told it will have no parent before it is removed, and
  // the appearance pair encloses the removal so that it sees a complete, unanimated disappearance.
  controller->willMoveToParentViewController(nullptr);
  controller->beginAppearanceTransition(false, false);
  controller->removeFromParentViewController();
  controller->endAppearanceTransition();
}

void SLSlidingViewController::setTopViewController(std::shared_ptr<UIViewController> controller) {
  // The local copy keeps the outgoing controller alive until this method returns, even after the
  // member is overwritten.
  auto old = topViewController_;
  removeChild(old);
  topViewController_ = std::move(controller);
  if (!topViewController_) return;
  addChildViewController(topViewController_);
  topViewController_->didMoveToParentViewController(this);
  // Before the container's view is loaded there is nothing to attach to, and viewDidLoad adds the
  // top view instead. Afterwards the view is added here, inside its own appearance pair.
  if (isViewLoaded()) {
    topViewController_->beginAppearanceTransition(true, false);
    view()->addSubview(topViewController_->view());
    topViewController_->endAppearanceTransition();
  }
}

// Changes only the parent-child relation. Unlike the top view, the view underneath is not added to
// the hierarchy here; its appearance calls come with the moves that reveal or hide it.
void SLSlidingViewController::setUnderLeftViewController(std::shared_ptr<UIViewController> controller) {
  removeChild(underLeftViewController_);
  underLeftViewController_ = std::move(controller);
  if (!underLeftViewController_) return;
  addChildViewController(underLeftViewController_);
  underLeftViewController_->didMoveToParentViewController(this);
}

void SLSlidingViewController::setUnderRightViewController(std::shared_ptr<UIViewController> controller) {
  removeChild(underRightViewController_);
  underRightViewController_ = std::move(controller);
  if (!underRightViewController_) return;
  addChildViewController(underRightViewController_);
  underRightViewController_->didMoveToParentViewController(this);
}

// ---- amounts

double SLSlidingViewController::amountFromPair(double own, double other) const {
  // Returns an amount directly when it is the one set, or derives it from its partner: with a
  // width of 320 and a peek of 44, the reveal is 276. If both or neither are set, the result is
  // SLSlidingAmountNotSet. The cast is needed because view() is not callable on a const object.
  double width = const_cast<SLSlidingViewController*>(this)->view()->bounds().size.width;
  if (own != SLSlidingAmountNotSet && other == SLSlidingAmountNotSet) return own;
  if (own == SLSlidingAmountNotSet && other != SLSlidingAmountNotSet) return width - other;
  return SLSlidingAmountNotSet;
}

double SLSlidingViewController::anchorLeftPeekAmount() const {
  return amountFromPair(anchorLeftPeekAmount_, anchorLeftRevealAmount_);
}

// Peek and reveal describe the same distance from opposite edges, so storing one clears the other
// and the last setter called wins. The other three setters keep the same rule.
void SLSlidingViewController::setAnchorLeftPeekAmount(double amount) {
  anchorLeftPeekAmount_ = amount;
  anchorLeftRevealAmount_ = SLSlidingAmountNotSet;
}

double SLSlidingViewController::anchorLeftRevealAmount() const {
  return amountFromPair(anchorLeftRevealAmount_, anchorLeftPeekAmount_);
}

void SLSlidingViewController::setAnchorLeftRevealAmount(double amount) {
  anchorLeftRevealAmount_ = amount;
  anchorLeftPeekAmount_ = SLSlidingAmountNotSet;
}

double SLSlidingViewController::anchorRightPeekAmount() const {
  return amountFromPair(anchorRightPeekAmount_, anchorRightRevealAmount_);
}

void SLSlidingViewController::setAnchorRightPeekAmount(double amount) {
  anchorRightPeekAmount_ = amount;
  anchorRightRevealAmount_ = SLSlidingAmountNotSet;
}

// Computed from the view's size rather than from the stored pair: 70% of the shorter side, at most
// 300. A 320x480 view gives about 224; a 768x1024 view would give about 537.6 and is capped at
// 300.
double SLSlidingViewController::anchorRightRevealAmount() const {
  CGSize size = const_cast<SLSlidingViewController*>(this)->view()->bounds().size;
  float reveal = std::min(0.7f * static_cast<float>(size.width), 0.7f * static_cast<float>(size.height));
  return std::min(static_cast<double>(reveal), 300.0);
}

void SLSlidingViewController::setAnchorRightRevealAmount(double amount) {
  anchorRightRevealAmount_ = amount;
  anchorRightPeekAmount_ = SLSlidingAmountNotSet;
}

// ---- frames

CGRect SLSlidingViewController::containerFrameFor(UIViewController* controller) {
  CGRect frame = view()->bounds();
  // A null controller counts as extending under all edges and so gets the full bounds.
  UIRectEdge edges = controller ? controller->edgesForExtendedLayout() : UIRectEdgeAll;
  if (!(edges & UIRectEdgeTop)) {
    // Moving the origin down and shrinking the height by the same length leaves the bottom edge in
    // place. In a 480 high view, a top guide of 20 gives y = 20 and height 460; a bottom guide of
    // 44 then leaves 416.
    double top = topLayoutGuide().length;
    frame.origin.y = top;
    frame.size.height -= top;
  }
  if (!(edges & UIRectEdgeBottom)) frame.size.height -= bottomLayoutGuide().length;
  return frame;
}

CGRect SLSlidingViewController::frameForViewController(UIViewController* controller,
                                                       SLViewControllerTopViewPosition position) {
  // A layout object from the delegate takes precedence. An infinite rectangle is its way to
  // decline, and then the built-in calculation is used, as it is when there is no delegate or
  // layout object.
  if (delegate_) {
    if (auto* layout = delegate_->slidingViewControllerLayoutControllerForTopViewPosition(this, position)) {
      CGRect frame = layout->slidingViewControllerFrameForViewController(this, controller, position);
      if (!CGRectIsInfinite(frame)) return frame;
    }
  }
  if (controller && controller == topViewController_.get()) return topViewCalculatedFrameForPosition(position);
  if (controller && controller == underLeftViewController_.get())
    return underLeftViewCalculatedFrameForPosition(position);
  if (controller && controller == underRightViewController_.get())
    return underRightViewCalculatedFrameForPosition(position);
  // A controller that is null or not one of the three children has no place in the container.
  return CGRectZero;
}

CGRect SLSlidingViewController::topViewCalculatedFrameForPosition(SLViewControllerTopViewPosition position) {
  // Anchoring shifts only x and keeps the width, so the top view slides partly out of the
  // container. At a width of 320 with a left reveal of 276, x is -276 and a strip of 44 stays
  // visible on the left.
  CGRect frame = containerFrameFor(topViewController_.get());
  switch (position) {
    case SLViewControllerTopViewPositionCentered: return frame;
    case SLViewControllerTopViewPositionAnchoredRight: frame.origin.x = anchorRightRevealAmount(); return frame;
    case SLViewControllerTopViewPositionAnchoredLeft: frame.origin.x = -anchorLeftRevealAmount(); return frame;
    default: return CGRectZero;
  }
}

CGRect SLSlidingViewController::underLeftViewCalculatedFrameForPosition(SLViewControllerTopViewPosition) {
  CGRect frame = containerFrameFor(underLeftViewController_.get());
  // A controller that does not extend under its right edge is narrowed to the strip that the top
  // view uncovers; otherwise it keeps the full container width, partly covered.
  if (underLeftViewController_ && !(underLeftViewController_->edgesForExtendedLayout() & UIRectEdgeRight)) {
    frame.size.width = anchorRightRevealAmount();
  }
  return frame;
}

CGRect SLSlidingViewController::underRightViewCalculatedFrameForPosition(SLViewControllerTopViewPosition) {
  CGRect frame = containerFrameFor(underRightViewController_.get());
  // The mirror case needs x as well, because the uncovered strip lies at the right. With a width
  // of 320 and a peek of 44, x is 44 and the width 276, which ends exactly at 320.
  if (underRightViewController_ && !(underRightViewController_->edgesForExtendedLayout() & UIRectEdgeLeft)) {
    frame.origin.x = anchorLeftPeekAmount();
    frame.size.width = anchorLeftRevealAmount();
  }
  return frame;
}

// ---- controller

void SLSlidingViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (!topViewController_) {
    throw Exception("Missing topViewController", "Set the topViewController before loading SLSlidingViewController");
  }
  topViewController_->view()->setFrame(topViewCalculatedFrameForPosition(currentTopViewPosition_));
  view()->addSubview(topViewController_->view());
}

void SLSlidingViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  // During a move the transition decides the frames. A layout pass would otherwise put the views
  // back to the position recorded before the move, since that changes only in completeTransition.
  if (currentOperation_ != SLSlidingViewControllerOperationNone) return;
  CGRect topFrame = topViewCalculatedFrameForPosition(currentTopViewPosition_);
  gestureView()->setFrame(topFrame);
  if (topViewController_) topViewController_->view()->setFrame(topFrame);
  if (underLeftViewController_)
    underLeftViewController_->view()->setFrame(underLeftViewCalculatedFrameForPosition(currentTopViewPosition_));
  if (underRightViewController_) {
    underRightViewController_->view()->setFrame(underRightViewCalculatedFrameForPosition(currentTopViewPosition_));
  }
}

// Applies a step to the controllers that can be seen: the top one, plus the one under the
// uncovered side when anchored. The choice is made anew from the current position on each call, so
// begin and end reach the same controllers only if the position is unchanged between them.
void SLSlidingViewController::forwardAppearance(const std::function<void(UIViewController&)>& step) {
  if (topViewController_) step(*topViewController_);
  if (currentTopViewPosition_ == SLViewControllerTopViewPositionAnchoredRight && underLeftViewController_) {
    step(*underLeftViewController_);
  } else if (currentTopViewPosition_ == SLViewControllerTopViewPositionAnchoredLeft && underRightViewController_) {
    step(*underRightViewController_);
  }
}

void SLSlidingViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Opens the appearance transition that viewDidAppear closes; viewWillDisappear and
  // viewDidDisappear form the matching pair. A begin without its end would leave the children in
  // the middle of a transition.
  forwardAppearance([animated](UIViewController& c) { c.beginAppearanceTransition(true, animated); });
}

void SLSlidingViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  forwardAppearance([](UIViewController& c) { c.endAppearanceTransition(); });
}

void SLSlidingViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  forwardAppearance([animated](UIViewController& c) { c.beginAppearanceTransition(false, animated); });
}

void SLSlidingViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  forwardAppearance([](UIViewController& c) { c.endAppearanceTransition(); });
}

UIViewController* SLSlidingViewController::childViewControllerForStatusBarHidden() const {
  // The uncovered controller governs the status bar while the top view is anchored. The result is
  // null if that side has no controller.
  if (currentTopViewPosition_ == SLViewControllerTopViewPositionAnchoredRight) return underLeftViewController_.get();
  if (currentTopViewPosition_ == SLViewControllerTopViewPositionAnchoredLeft) return underRightViewController_.get();
  return topViewController_.get();
}

UIViewController* SLSlidingViewController::childViewControllerForStatusBarStyle() const {
  return childViewControllerForStatusBarHidden();
}

UIViewControllerTransitionCoordinator* SLSlidingViewController::transitionCoordinator() {
  // While a move runs, the container acts as its own coordinator, so a child asking for one can
  // attach animations to the slide. At other times the inherited answer applies.
  if (transitionInProgress_) return this;
  return UIViewController::transitionCoordinator();
}

void SLSlidingViewController::setDefaultTransitionDuration(double duration) {
  defaultAnimationController()->setDefaultTransitionDuration(duration);
}

const std::shared_ptr<SLSlidingAnimationController>& SLSlidingViewController::defaultAnimationController() {
  if (!defaultAnimationController_) defaultAnimationController_ = std::make_shared<SLSlidingAnimationController>();
  return defaultAnimationController_;
}

const std::shared_ptr<SLSlidingInteractiveTransition>& SLSlidingViewController::defaultInteractiveTransition() {
  if (!defaultInteractiveTransition_) {
    // The transition receives a plain pointer to this container, which holds it in a member. It is
    // created on first use and kept for later moves.
    defaultInteractiveTransition_ = std::make_shared<SLSlidingInteractiveTransition>(this);
    defaultInteractiveTransition_->setAnimationController(defaultAnimationController());
  }
  return defaultInteractiveTransition_;
}

const std::shared_ptr<UIPanGestureRecognizer>& SLSlidingViewController::panGesture() {
  // The weak target avoids an ownership cycle, as the container holds the recognizer. The action
  // string must match the name registered in the constructor, or the gesture finds no handler.
  if (!panGesture_)
    panGesture_ = std::make_shared<UIPanGestureRecognizer>(weakAs<UIResponder>(), "detectPanGestureRecognizer:");
  return panGesture_;
}

const std::shared_ptr<UITapGestureRecognizer>& SLSlidingViewController::resetTapGesture() {
  if (!resetTapGesture_)
    resetTapGesture_ = std::make_shared<UITapGestureRecognizer>(weakAs<UIResponder>(), "resetTopViewAnimated:");
  return resetTapGesture_;
}

const std::shared_ptr<UIView>& SLSlidingViewController::gestureView() {
  // Starts with an empty frame; the layout pass and updateTopViewGestures give it the top view's
  // frame.
  if (!gestureView_) gestureView_ = std::make_shared<UIView>(CGRectZero);
  return gestureView_;
}

// ---- moves

void SLSlidingViewController::anchorTopViewToRightAnimated(bool animated) {
  // Lets a tap on the shifted top view bring it back. The recognizer is attached before the move
  // starts, and resetTopViewAnimatedOnComplete detaches it.
  if (topViewController_) topViewController_->view()->addGestureRecognizer(resetTapGesture());
  anchorTopViewToRightAnimatedOnComplete(animated, nullptr);
}

void SLSlidingViewController::anchorTopViewToLeftAnimated(bool animated) {
  anchorTopViewToLeftAnimatedOnComplete(animated, nullptr);
}

void SLSlidingViewController::resetTopViewAnimated(bool animated) { resetTopViewAnimatedOnComplete(animated, nullptr); }

void SLSlidingViewController::anchorTopViewToRightAnimatedOnComplete(bool animated, Completion complete) {
  moveTopViewToPosition(SLViewControllerTopViewPositionAnchoredRight, animated, std::move(complete));
}

void SLSlidingViewController::anchorTopViewToLeftAnimatedOnComplete(bool animated, Completion complete) {
  moveTopViewToPosition(SLViewControllerTopViewPositionAnchoredLeft, animated, std::move(complete));
}

void SLSlidingViewController::resetTopViewAnimatedOnComplete(bool animated, Completion complete) {
  // Tests the member instead of calling resetTapGesture(), which would create a recognizer just to
  // remove it.
  if (topViewController_ && resetTapGesture_)
    topViewController_->view()->removeGestureRecognizer(resetTapGesture_.get());
  moveTopViewToPosition(SLViewControllerTopViewPositionCentered, animated, std::move(complete));
}

void SLSlidingViewController::moveTopViewToPosition(SLViewControllerTopViewPosition position, bool animated,
                                                    Completion complete) {
  // A move while another runs is ignored and must not take over the running move's completion.
  if (transitionInProgress_) return;
  isAnimated_ = animated;
  animationComplete_ = std::move(complete);
  // Ends text editing in the container before the views start to slide.
  view()->endEditing(true);
  animateOperation(operationFromPosition(currentTopViewPosition_, position));
}

SLSlidingViewControllerOperation
SLSlidingViewController::operationFromPosition(SLViewControllerTopViewPosition from,
                                               SLViewControllerTopViewPosition to) const {
  // Only moves between the centre and one side have an operation. Staying in place or going from
  // one side straight to the other gives None, which animateOperation refuses.
  if (from == SLViewControllerTopViewPositionCentered && to == SLViewControllerTopViewPositionAnchoredLeft) {
    return SLSlidingViewControllerOperationAnchorLeft;
  }
  if (from == SLViewControllerTopViewPositionCentered && to == SLViewControllerTopViewPositionAnchoredRight) {
    return SLSlidingViewControllerOperationAnchorRight;
  }
  if (from == SLViewControllerTopViewPositionAnchoredLeft && to == SLViewControllerTopViewPositionCentered) {
    return SLSlidingViewControllerOperationResetFromLeft;
  }
  if (from == SLViewControllerTopViewPositionAnchoredRight && to == SLViewControllerTopViewPositionCentered) {
    return SLSlidingViewControllerOperationResetFromRight;
  }
  return SLSlidingViewControllerOperationNone;
}

bool SLSlidingViewController::operationIsValid(SLSlidingViewControllerOperation operation) const {
  // Resetting is valid only from the matching side, and anchoring only from the centre with a
  // controller to uncover. Without an under-right controller, for example, AnchorLeft is refused.
  switch (currentTopViewPosition_) {
    case SLViewControllerTopViewPositionAnchoredLeft: return operation == SLSlidingViewControllerOperationResetFromLeft;
    case SLViewControllerTopViewPositionAnchoredRight:
      return operation == SLSlidingViewControllerOperationResetFromRight;
    case SLViewControllerTopViewPositionCentered:
      if (operation == SLSlidingViewControllerOperationAnchorRight && underLeftViewController_) return true;
      if (operation == SLSlidingViewControllerOperationAnchorLeft && underRightViewController_) return true;
      return false;
    default: return false;
  }
}

void SLSlidingViewController::animateOperation(SLSlidingViewControllerOperation operation) {
  if (!operationIsValid(operation)) {
    // A refused operation leaves no trace: the interactive flag is lowered and the completion is
    // dropped without being called, so callers cannot rely on it to run.
    isInteractive_ = false;
    animationComplete_ = nullptr;
    return;
  }
  if (transitionInProgress_) return;
  // Touches stay off until completeTransition turns them on again, so a transition that never
  // reports completion leaves the container unresponsive. The flag and the operation are set
  // before any controller is consulted because the context methods answer from them.
  view()->setUserInteractionEnabled(false);
  transitionInProgress_ = true;
  currentOperation_ = operation;

  std::shared_ptr<UIViewControllerAnimatedTransitioning> animation;
  std::shared_ptr<UIViewControllerInteractiveTransitioning> interaction;
  if (delegate_) {
    animation =
        delegate_->slidingViewControllerAnimationControllerForOperation(this, operation, topViewController_.get());
    // An interaction controller is asked for only after the delegate has supplied an animation
    // controller.
    if (animation)
      interaction = delegate_->slidingViewControllerInteractionControllerForAnimationController(this, animation.get());
  }
  currentAnimationController_ =
      animation ? animation
                : std::static_pointer_cast<UIViewControllerAnimatedTransitioning>(defaultAnimationController());
  if (animation && interaction) {
    currentInteractiveTransition_ = interaction;
    isInteractive_ = true;
  } else {
    // The default interaction drives whichever animation was chosen, including a delegate's. On
    // this path isInteractive_ keeps the value it had, which is how a pan makes the default
    // transition interactive.
    defaultInteractiveTransition()->setAnimationController(currentAnimationController_);
    currentInteractiveTransition_ = defaultInteractiveTransition();
  }

  // Comes before the coordinator blocks are handed over, so that blocks a child registers while it
  // is told to appear or disappear are included in this move.
  beginAppearanceForOperation();

  defaultAnimationController()->setCoordinatorAnimations(coordinatorAnimations_);
  defaultAnimationController()->setCoordinatorCompletion(coordinatorCompletion_);
  defaultInteractiveTransition()->setCoordinatorInteractionEnded(coordinatorInteractionEnded_);

  if (isInteractive_) currentInteractiveTransition_->startInteractiveTransition(this);
  else currentAnimationController_->animateTransition(this);
}

void SLSlidingViewController::beginAppearanceForOperation() {
  // Only the controller underneath gets appearance calls, as the top one stays at least partly
  // visible. Anchoring announces its appearance, resetting its disappearance.
  switch (currentOperation_) {
    case SLSlidingViewControllerOperationAnchorRight:
      if (underLeftViewController_) underLeftViewController_->beginAppearanceTransition(true, isAnimated_);
      break;
    case SLSlidingViewControllerOperationAnchorLeft:
      if (underRightViewController_) underRightViewController_->beginAppearanceTransition(true, isAnimated_);
      break;
    case SLSlidingViewControllerOperationResetFromRight:
      if (underLeftViewController_) underLeftViewController_->beginAppearanceTransition(false, isAnimated_);
      break;
    case SLSlidingViewControllerOperationResetFromLeft:
      if (underRightViewController_) underRightViewController_->beginAppearanceTransition(false, isAnimated_);
      break;
    default: break;
  }
}

void SLSlidingViewController::endAppearanceForOperation(bool cancelled) {
  // Finds which controller beginAppearanceForOperation notified: anchoring has one coming,
  // resetting one going. The other pointer stays null.
  std::shared_ptr<UIViewController> coming, going;
  switch (currentOperation_) {
    case SLSlidingViewControllerOperationAnchorRight: coming = underLeftViewController_; break;
    case SLSlidingViewControllerOperationAnchorLeft: coming = underRightViewController_; break;
    case SLSlidingViewControllerOperationResetFromRight: going = underLeftViewController_; break;
    case SLSlidingViewControllerOperationResetFromLeft: going = underRightViewController_; break;
    default: break;
  }
  // A cancelled move reverses the announced direction without animation before ending it. After a
  // cancelled AnchorRight, the under-left controller that was told to appear is told to disappear
  // and finishes hidden.
  if (cancelled) {
    if (going) {
      going->beginAppearanceTransition(true, false);
      going->endAppearanceTransition();
    }
    if (coming) {
      coming->beginAppearanceTransition(false, false);
      coming->endAppearanceTransition();
    }
    return;
  }
  if (coming) coming->endAppearanceTransition();
  if (going) going->endAppearanceTransition();
}

void SLSlidingViewController::completeTransition(bool didComplete) {
  // Makes a repeated call harmless: the first one sets the operation to None at its end.
  if (currentOperation_ == SLSlidingViewControllerOperationNone) return;
  // The cancelled flag, not didComplete, decides the resulting position; didComplete is only
  // passed on to the animation controller.
  bool cancelled = transitionWasCancelled_;
  // A cancelled move returns to where it began, a finished one takes its target. ResetFromRight,
  // for instance, ends AnchoredRight when cancelled and Centered otherwise.
  switch (currentOperation_) {
    case SLSlidingViewControllerOperationAnchorLeft:
      currentTopViewPosition_ =
          cancelled ? SLViewControllerTopViewPositionCentered : SLViewControllerTopViewPositionAnchoredLeft;
      break;
    case SLSlidingViewControllerOperationAnchorRight:
      currentTopViewPosition_ =
          cancelled ? SLViewControllerTopViewPositionCentered : SLViewControllerTopViewPositionAnchoredRight;
      break;
    case SLSlidingViewControllerOperationResetFromLeft:
      currentTopViewPosition_ =
          cancelled ? SLViewControllerTopViewPositionAnchoredLeft : SLViewControllerTopViewPositionCentered;
      break;
    case SLSlidingViewControllerOperationResetFromRight:
      currentTopViewPosition_ =
          cancelled ? SLViewControllerTopViewPositionAnchoredRight : SLViewControllerTopViewPositionCentered;
      break;
    default: break;
  }
  if (currentAnimationController_) currentAnimationController_->animationEnded(didComplete);
  // The completion is moved out and the member cleared before the call, so it runs once.
  // transitionInProgress_ is still true at this point, so a move requested from inside the
  // callback is ignored by moveTopViewToPosition.
  if (auto complete = std::move(animationComplete_)) {
    animationComplete_ = nullptr;
    complete();
  }
  // Needs the new position recorded above. The appearance call after it reads currentOperation_,
  // so both must precede the clearing below.
  updateTopViewGestures();
  endAppearanceForOperation(cancelled);

  transitionWasCancelled_ = false;
  isInteractive_ = false;
  coordinatorAnimations_ = nullptr;
  coordinatorCompletion_ = nullptr;
  coordinatorInteractionEnded_ = nullptr;
  currentAnimationPercentage_ = 0;
  currentOperation_ = SLSlidingViewControllerOperationNone;
  transitionInProgress_ = false;
  view()->setUserInteractionEnabled(true);
  UIViewController::attemptRotationToDeviceOrientation();
  // The controller that governs the status bar depends on the position, which may just have
  // changed.
  setNeedsStatusBarAppearanceUpdate();
}

void SLSlidingViewController::detectPanGestureRecognizer(UIPanGestureRecognizer* recognizer) {
  if (!recognizer) return;
  if (recognizer->state() == UIGestureRecognizerStateBegan) {
    view()->endEditing(true);
    // Raised before the recognizer is passed on, so that a move begun within that call takes the
    // interactive branch of animateOperation. It is lowered afterwards to keep it from affecting a
    // later move.
    isInteractive_ = true;
  }
  defaultInteractiveTransition()->updateTopViewHorizontalCenterWithRecognizer(recognizer);
  isInteractive_ = false;
}

// ---- anchored gestures

void SLSlidingViewController::updateTopViewGestures() {
  if (!topViewController_) return;
  auto topView = topViewController_->view();
  bool anchored = currentTopViewPosition_ == SLViewControllerTopViewPositionAnchoredLeft ||
                  currentTopViewPosition_ == SLViewControllerTopViewPositionAnchoredRight;
  auto inMap = [this](const UIGestureRecognizer* g) {
    // Entries refer weakly to their recognizers, so one that has been destroyed locks to null and
    // matches no live recognizer.
    return std::any_of(customAnchoredGesturesViewMap_.begin(), customAnchoredGesturesViewMap_.end(),
                       [g](auto& entry) { return entry.first.lock().get() == g; });
  };
  auto moveToGestureView = [&](const std::shared_ptr<UIGestureRecognizer>& g) {
    if (!g || inMap(g.get())) return;
    // The original view is noted before the recognizer is removed from it, as it could not be read
    // afterwards. The inMap check stops a second pass from recording the gesture view as the
    // original one.
    customAnchoredGesturesViewMap_.push_back({g, g->view()});
    if (UIView* from = g->view()) from->removeGestureRecognizer(g.get());
    gestureView()->addGestureRecognizer(g);
  };
  auto insertGestureView = [&] {
    // Placed above the top view so that it receives the touches meant for it, and inserted only if
    // it is not already in a hierarchy.
    if (!gestureView()->superview()) view()->insertSubviewAboveSubview(gestureView(), topView.get());
  };
  if (anchored) {
    // The disabled flag outranks the others: the top view just stops taking touches and no
    // recognizer is moved.
    if (topViewAnchoredGesture_ & SLSlidingViewControllerAnchoredGestureDisabled) {
      topView->setUserInteractionEnabled(false);
      return;
    }
    gestureView()->setFrame(topView->frame());
    bool panning = topViewAnchoredGesture_ & SLSlidingViewControllerAnchoredGesturePanning;
    bool tapping = topViewAnchoredGesture_ & SLSlidingViewControllerAnchoredGestureTapping;
    if (panning) moveToGestureView(panGesture());
    if (tapping) gestureView()->addGestureRecognizer(resetTapGesture());
    if (panning || tapping) insertGestureView();
    if (topViewAnchoredGesture_ & SLSlidingViewControllerAnchoredGestureCustom) {
      for (auto& g : customAnchoredGestures_) moveToGestureView(g);
      insertGestureView();
    }
    return;
  }
  // Back at the centre, everything done for anchoring is undone, whichever flags were in force.
  topView->setUserInteractionEnabled(true);
  gestureView()->removeFromSuperview();
  for (auto& [weak, from] : customAnchoredGesturesViewMap_) {
    auto g = weak.lock();
    if (!g || !from) continue;
    // A recognizer returns only to a view that still belongs to the current top view. If the top
    // controller was replaced meanwhile, its old views no longer qualify.
    if (from->isDescendantOfView(topView.get())) from->addGestureRecognizer(g);
  }
  // Emptied so that the next anchoring records the recognizers' views afresh.
  customAnchoredGesturesViewMap_.clear();
}

// ---- transition context and coordinator

std::shared_ptr<UIViewController> SLSlidingViewController::viewControllerForKey(const std::string& key) {
  if (key == SLTransitionContextTopViewControllerKey) return topViewController_;
  if (key == SLTransitionContextUnderLeftControllerKey) return underLeftViewController_;
  if (key == SLTransitionContextUnderRightControllerKey) return underRightViewController_;
  // The three keys above name fixed roles, while from and to depend on the running operation.
  // AnchorRight goes from the top to the under-left controller, ResetFromRight the other way; with
  // no operation the answer is null.
  bool from = key == UITransitionContextFromViewControllerKey;
  bool to = key == UITransitionContextToViewControllerKey;
  if (!from && !to) return nullptr;
  switch (currentOperation_) {
    case SLSlidingViewControllerOperationAnchorLeft: return from ? topViewController_ : underRightViewController_;
    case SLSlidingViewControllerOperationAnchorRight: return from ? topViewController_ : underLeftViewController_;
    case SLSlidingViewControllerOperationResetFromLeft: return from ? underRightViewController_ : topViewController_;
    case SLSlidingViewControllerOperationResetFromRight: return from ? underLeftViewController_ : topViewController_;
    default: return nullptr;
  }
}

// Gives the frame at the start of the running move. A controller underneath has one only when
// resetting, since it is then already uncovered; when anchoring it gets CGRectZero, as does any
// controller not involved.
CGRect SLSlidingViewController::initialFrameForViewController(const UIViewController* vc) {
  auto* controller = const_cast<UIViewController*>(vc);
  bool isTop = vc && vc == topViewController_.get();
  switch (currentOperation_) {
    case SLSlidingViewControllerOperationAnchorLeft:
    case SLSlidingViewControllerOperationAnchorRight:
      if (isTop) return frameForViewController(controller, SLViewControllerTopViewPositionCentered);
      break;
    case SLSlidingViewControllerOperationResetFromLeft:
      if (isTop || (vc && vc == underRightViewController_.get())) {
        return frameForViewController(controller, SLViewControllerTopViewPositionAnchoredLeft);
      }
      break;
    case SLSlidingViewControllerOperationResetFromRight:
      if (isTop || (vc && vc == underLeftViewController_.get())) {
        return frameForViewController(controller, SLViewControllerTopViewPositionAnchoredRight);
      }
      break;
    default: break;
  }
  return CGRectZero;
}

// The counterpart for the end of the move: anchoring gives the top and the uncovered controller
// their anchored frames, while resetting gives a frame to the top one alone, because the other
// ends up covered.
CGRect SLSlidingViewController::finalFrameForViewController(const UIViewController* vc) {
  auto* controller = const_cast<UIViewController*>(vc);
  bool isTop = vc && vc == topViewController_.get();
  switch (currentOperation_) {
    case SLSlidingViewControllerOperationAnchorLeft:
      if (isTop || (vc && vc == underRightViewController_.get())) {
        return frameForViewController(controller, SLViewControllerTopViewPositionAnchoredLeft);
      }
      break;
    case SLSlidingViewControllerOperationAnchorRight:
      if (isTop || (vc && vc == underLeftViewController_.get())) {
        return frameForViewController(controller, SLViewControllerTopViewPositionAnchoredRight);
      }
      break;
    case SLSlidingViewControllerOperationResetFromLeft:
    case SLSlidingViewControllerOperationResetFromRight:
      if (isTop) return frameForViewController(controller, SLViewControllerTopViewPositionCentered);
      break;
    default: break;
  }
  return CGRectZero;
}

double SLSlidingViewController::transitionDuration() const {
  auto* self = const_cast<SLSlidingViewController*>(this);
  // Zero until a first move has chosen an animation controller. That choice is not cleared on
  // completion, so between moves this reports the duration of the last one used.
  return currentAnimationController_ ? currentAnimationController_->transitionDuration(self) : 0;
}

bool SLSlidingViewController::animateAlongsideTransition(CoordinatorBlock animation, CoordinatorBlock completion) {
  // Holds a single pair of blocks: a second call replaces the first, and completeTransition
  // discards both. The result is true whether or not a move is running.
  coordinatorAnimations_ = std::move(animation);
  coordinatorCompletion_ = std::move(completion);
  return true;
}

bool SLSlidingViewController::animateAlongsideTransitionInView(UIView*, CoordinatorBlock animation,
                                                               CoordinatorBlock completion) {
  // The view plays no part; the blocks are stored as in the plain form.
  return animateAlongsideTransition(std::move(animation), std::move(completion));
}

SLSlidingViewController* slidingViewController(const UIViewController* controller) {
  if (!controller) return nullptr;
  const UIViewController* current = controller;
  while (true) {
    // The search starts above the given controller, so a sliding container passed in does not find
    // itself. At each step the parent is preferred and the presenting controller is tried only
    // without one, so the nearest container on that path is returned, or null when the chain ends.
    UIViewController* next = current->parentViewController();
    if (!next) next = current->presentingViewController();
    if (!next) return nullptr;
    if (auto* sliding = dynamic_cast<SLSlidingViewController*>(next)) return sliding;
    current = next;
  }
}
