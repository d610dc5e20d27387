// Push, pop and stack replacement with appearance calls, containment calls and custom animators.
// Push order: to will-move-to-parent, to loads its view, from will-disappear, to will-appear,
// from did-disappear, to did-appear, to did-move-to-parent. Pop mirrors it.
#include "platform/uikit/UINavigationController.h"

#include <algorithm>

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewControllerAnimatedTransitioning.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

namespace {
// Serves both as the duration reported to coordinators by default and as the delay of the timer
// that ends a push or pop without an animator.
constexpr double kPushDuration = 0.35;
constexpr double kBarHeight = 44;
constexpr double kToolbarHeight = 44;
}  // namespace

// One running push or pop: the transition context for a delegate's animator and the
// coordinator that controllers see while it runs.
class UINavigationTransition : public UIViewControllerContextTransitioning,
                               public UIViewControllerTransitionCoordinator {
 public:
  // A plain pointer back, since the controller owns this object through running_. The controller's
  // destructor clears it, and completeTransition and the timer test it before going on.
  UINavigationController* nav = nullptr;
  UIViewController::Ptr from, to;
  // Both stacks are kept because finish compares them to find who joined and who left, and a
  // cancelled transition restores oldStack.
  std::vector<UIViewController::Ptr> oldStack, newStack;
  UINavigationControllerOperation op = 0;
  // `done` lets the transition complete only once. `visible` records whether the controller was on
  // screen or appearing at the start, and decides whether appearance calls are made.
  bool animated = false, interactive = false, cancelled = false, done = false, visible = false;
  double percent = 0, duration = kPushDuration;
  uint64_t timer = 0;
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
  std::vector<Block> alongside, completions, interactionEnded;

  std::shared_ptr<UIView> containerView() override { return nav->view(); }
  bool isAnimated() const override { return animated; }
  bool isInteractive() const override { return interactive; }
  bool transitionWasCancelled() const override { return cancelled; }
  bool isCancelled() const override { return cancelled; }
  long presentationStyle() const override { return UIModalPresentationNone; }
  bool initiallyInteractive() const override { return interactive; }
  double transitionDuration() const override { return duration; }
  double percentComplete() const override { return percent; }
  double completionVelocity() const override { return 1.0; }
  long completionCurve() const override { return 0; }
  void updateInteractiveTransition(double p) override { percent = p; }
  // Only records the outcome and ends the interactive phase; the stack is settled later, when
  // completeTransition is called.
  void finishInteractiveTransition() override {
    cancelled = false;
    endInteraction();
  }
  void cancelInteractiveTransition() override {
    cancelled = true;
    endInteraction();
  }
  void endInteraction() {
    interactive = false;
    // Iterates over a copy, as a handler may register another one and so reallocate the list.
    // `interactive` is already false when the handlers run.
    auto blocks = interactionEnded;
    for (auto& b : blocks)
      if (b) b(this);
  }
  void completeTransition(bool didComplete) override {
    // A second call, or one made after the controller is gone, does nothing, so the timer, the
    // animator and finishRunningTransition may all try to complete.
    if (done || !nav) return;
    done = true;
    UIKitScheduler::cancel(timer);
    // The controller's reference may be the last one: hold this transition until it finishes.
    std::shared_ptr<UINavigationTransition> keep = nav->running_;
    // Cleared before finish, so that a callback which pushes or pops again finds no running
    // transition and can start its own.
    if (keep.get() == this) nav->running_.reset();
    finish(didComplete);
  }
  std::shared_ptr<UIViewController> viewControllerForKey(const std::string& key) override {
    if (key == UITransitionContextFromViewControllerKey) return from;
    if (key == UITransitionContextToViewControllerKey) return to;
    return nullptr;
  }
  std::shared_ptr<UIView> viewForKey(const std::string& key) override {
    if (key == UITransitionContextFromViewKey) return from ? from->view() : nullptr;
    if (key == UITransitionContextToViewKey) return to ? to->view() : nullptr;
    return nullptr;
  }
  // Only the outgoing controller has a place at the start and only the incoming one at the end;
  // others get a zero rect.
  CGRect initialFrameForViewController(const UIViewController* vc) override {
    return vc == from.get() ? nav->contentFrame() : CGRectZero;
  }
  CGRect finalFrameForViewController(const UIViewController* vc) override {
    return vc == to.get() ? nav->contentFrame() : CGRectZero;
  }
  bool animateAlongsideTransition(Block animation, Block completion) override {
    // The animation block runs at once, during registration, while the completion waits for
    // finish. An empty completion is stored too and skipped there.
    if (animation) animation(this);
    completions.push_back(std::move(completion));
    return true;
  }
  bool animateAlongsideTransitionInView(UIView*, Block animation, Block completion) override {
    return animateAlongsideTransition(std::move(animation), std::move(completion));
  }
  void notifyWhenInteractionEndsUsingBlock(Block handler) override { interactionEnded.push_back(std::move(handler)); }
  CGAffineTransform targetTransform() const override { return CGAffineTransformIdentity; }
  bool isInterruptible() const override { return false; }

  void finish(bool didComplete);
};

// Settles a transition either way. On success it closes the appearance and containment calls that
// transition() opened; on cancellation it reverses them and puts the old stack back. The animator,
// the completion blocks and the delegate hear of it last.
void UINavigationTransition::finish(bool didComplete) {
  // The argument has the last word over an earlier finish or cancel, so blocks that ask
  // isCancelled see the real outcome.
  cancelled = !didComplete;
  // Held until the end, because the callbacks below run outside code that may let go of the
  // controller.
  auto keepNav = nav->sharedAs<UIViewController>();
  if (didComplete) {
    {
      // Views are rearranged under the suspension because the appearance calls are made explicitly
      // below.
      UIViewController::AppearanceSuspension hold;
      if (from && from != to && from->isViewLoaded()) from->view()->removeFromSuperview();
      // A custom animator adds the new view to the container wherever it likes: the bars stay
      // in front of the content, as the platform's own container keeps them.
      if (nav->isViewLoaded()) {
        if (nav->navigationBar_) nav->view()->bringSubviewToFront(nav->navigationBar_.get());
        if (nav->toolbar_) nav->view()->bringSubviewToFront(nav->toolbar_.get());
      }
    }
    if (visible) {
      if (from && from != to) from->endAppearanceTransition();
      if (to) to->endAppearanceTransition();
    }
    // Containment: controllers that left the stack leave the parent; new ones finish joining.
    for (auto& vc : oldStack) {
      if (std::find(newStack.begin(), newStack.end(), vc) == newStack.end()) {
        // The moving flag is cleared after the call, so it still reads true while the controller
        // is being removed.
        vc->removeFromParentViewController();
        vc->setMovingFromParent(false);
      }
    }
    for (auto& vc : newStack) {
      if (std::find(oldStack.begin(), oldStack.end(), vc) == oldStack.end()) {
        vc->didMoveToParentViewController(nav);
        vc->setMovingToParent(false);
      }
    }
  } else {
    // transition() had already installed the new stack, so the old one must return before the bars
    // are synced from it.
    nav->stack_ = oldStack;
    nav->syncBars();
    {
      UIViewController::AppearanceSuspension hold;
      if (to && to != from && to->isViewLoaded()) to->view()->removeFromSuperview();
      // The outgoing view is added back only if it is no longer a direct child of the controller's
      // view, for instance because an animator took it out.
      if (from && from->isViewLoaded() && from->view()->superview() != nav->view().get())
        nav->view()->addSubview(from->view());
    }
    if (visible) {
      // Both controllers were already told of the change, so the calls now go the opposite way:
      // the incoming one disappears again and the outgoing one reappears.
      if (to && to != from) {
        to->beginAppearanceTransition(false, animated);
        to->endAppearanceTransition();
      }
      if (from) {
        from->beginAppearanceTransition(true, animated);
        from->endAppearanceTransition();
      }
    }
    for (auto& vc : newStack) {
      if (std::find(oldStack.begin(), oldStack.end(), vc) == oldStack.end()) {
        // Newcomers became children when the transition began and are taken out again here.
        // Leavers had only been told that they would go, so the loop after this one confirms the
        // parent they still have.
        vc->willMoveToParentViewController(nullptr);
        vc->removeFromParentViewController();
        vc->setMovingToParent(false);
      }
    }
    for (auto& vc : oldStack) {
      if (std::find(newStack.begin(), newStack.end(), vc) == newStack.end()) {
        vc->didMoveToParentViewController(nav);
        vc->setMovingFromParent(false);
      }
    }
  }
  if (animator) animator->animationEnded(didComplete);
  // Copied because a completion may register further blocks while the list is being walked.
  auto blocks = completions;
  for (auto& b : blocks)
    if (b) b(this);
  // Reported only for a completed change; `to` is null when the stack was set to empty.
  if (didComplete && to) {
    if (auto* d = nav->delegate()) d->navigationControllerDidShowViewControllerAnimated(nav, to.get(), animated);
  }
}

UINavigationController::UINavigationController() = default;

// The root joins without a transition: no view is loaded for it here and no delegate is told. A
// null root leaves the stack empty.
UINavigationController::UINavigationController(const Ptr& root) {
  if (root) {
    addChildViewController(root);
    stack_.push_back(root);
    root->didMoveToParentViewController(this);
  }
}

UINavigationController::~UINavigationController() {
  // Whoever still holds the transition would otherwise reach a destroyed controller through it.
  if (running_) running_->nav = nullptr;
}

UIViewController::Ptr UINavigationController::visibleViewController() const {
  if (presentedViewController()) return presentedViewController();
  return topViewController();
}

// Null once the delegate is gone. The lock ends with this call, so the returned pointer does not
// keep the delegate alive.
UINavigationControllerDelegate* UINavigationController::delegate() const { return delegate_.lock().get(); }

bool UINavigationController::isTransitioning() const { return running_ != nullptr; }

UIViewControllerTransitionCoordinator* UINavigationController::transitionCoordinator() {
  if (running_) return running_.get();
  return UIViewController::transitionCoordinator();
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
  if (!navigationBar_) {
    navigationBar_ = std::make_shared<UINavigationBar>(CGRect{{0, 0}, {view()->bounds().size.width, kBarHeight}});
    navigationBar_->setDelegate(this);
    // A press of the back button goes through the ordinary pop, with the same transition and
    // callbacks as a pop from code.
    navigationBar_->setBackAction([this] { popViewControllerAnimated(true); });
  }
  return navigationBar_;
}

bool UINavigationBar::showsBackButton() const {
  auto top = topItem();
  return top && backItem() && !top->hidesBackButton();
}

bool UINavigationBar::pressBackButtonByUser() {
  if (!showsBackButton()) return false;
  auto top = topItem();
  // The delegate can veto the pop, in which case the action is not run. Once it agrees the result
  // is true, even if no back action is set.
  if (delegate_ && !delegate_->navigationBarShouldPopItem(this, top.get())) return false;
  if (backAction_) backAction_();
  return true;
}

std::shared_ptr<UIToolbar> UINavigationController::toolbar() {
  if (!toolbar_) {
    toolbar_ = std::make_shared<UIToolbar>(CGRect{{0, 0}, {view()->bounds().size.width, kToolbarHeight}});
    // Applies a hidden state that may have been set before the toolbar existed.
    toolbar_->setHidden(toolbarHidden_);
  }
  return toolbar_;
}

const std::shared_ptr<UIGestureRecognizer>& UINavigationController::interactivePopGestureRecognizer() {
  if (!popGesture_) {
    popGesture_ = std::make_shared<UIPanGestureRecognizer>();
    view()->addGestureRecognizer(popGesture_);
  }
  return popGesture_;
}

void UINavigationController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto v = view();
  UIViewController::AppearanceSuspension hold;
  // The content goes in first and the bars after it, so the bars lie in front. syncBars comes last
  // because it fills only bars that already exist.
  if (auto top = topViewController()) {
    top->view()->setFrame(contentFrame());
    top->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    v->addSubview(top->view());
  }
  v->addSubview(navigationBar());
  v->addSubview(toolbar());
  navigationBar_->setHidden(navigationBarHidden_);
  syncBars();
}

void UINavigationController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  CGRect b = view()->bounds();
  UIEdgeInsets safe = view()->safeAreaInsets();
  if (navigationBar_) navigationBar_->setFrame({{0, safe.top}, {b.size.width, kBarHeight}});
  // With a height of 800 and a bottom inset of 34 the toolbar starts at 800 - 34 - 44 = 722.
  if (toolbar_) toolbar_->setFrame({{0, b.size.height - safe.bottom - kToolbarHeight}, {b.size.width, kToolbarHeight}});
  // While a transition runs the content frame is left alone, so that a layout pass does not
  // disturb an animator's work.
  if (auto top = topViewController(); top && top->isViewLoaded() && !running_) top->view()->setFrame(contentFrame());
}

// The full bounds: content runs beneath the bars, whose heights are not subtracted. Asking for the
// frame does not load the view; until it is loaded the result is a zero rect.
CGRect UINavigationController::contentFrame() const {
  auto v = viewIfLoaded();
  return v ? v->bounds() : CGRectZero;
}

// Only the top controller follows the appearance of this one; those below it are covered.
std::vector<UIViewController*> UINavigationController::childrenForAppearanceForwarding() const {
  if (stack_.empty()) return {};
  return {stack_.back().get()};
}

// Copies the state of stack_ into the bars that exist, so it must run after each change of the
// stack. The navigation bar gets an item per controller in stack order, the toolbar only the top
// controller's items.
void UINavigationController::syncBars() {
  if (navigationBar_) {
    std::vector<std::shared_ptr<UINavigationItem>> items;
    for (auto& vc : stack_) items.push_back(vc->navigationItem());
    navigationBar_->setItems(std::move(items));
  }
  if (toolbar_)
    toolbar_->setItems(stack_.empty() ? std::vector<std::shared_ptr<UIBarButtonItem>>{}
                                      : stack_.back()->toolbarItems());
}

void UINavigationController::toolbarItemsDidChange(UIViewController* vc) {
  // Items of a covered controller are not on show; they are read when it becomes the top.
  if (!stack_.empty() && stack_.back().get() == vc) syncBars();
}

// The flag is kept even without a bar, and viewDidLoad applies it. The animation argument is
// ignored, so the change is immediate.
void UINavigationController::setNavigationBarHiddenAnimated(bool h, bool) {
  navigationBarHidden_ = h;
  if (navigationBar_) navigationBar_->setHidden(h);
}

void UINavigationController::setToolbarHiddenAnimated(bool h, bool) {
  toolbarHidden_ = h;
  if (toolbar_) toolbar_->setHidden(h);
}

void UINavigationController::finishRunningTransition() {
  if (!running_) return;
  auto t = running_;
  // Ends the transition at once, honouring a cancel already requested. The stack operations call
  // this before they work on stack_, since a cancelled transition puts the old stack back.
  t->completeTransition(!t->cancelled);
}

void UINavigationController::pushViewController(const Ptr& vc, bool animated) {
  if (!vc) return;
  finishRunningTransition();
  // Tested after the running transition is settled, as that can change which controllers are on
  // the stack.
  if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;  // the platform raises; refuse quietly
  auto newStack = stack_;
  newStack.push_back(vc);
  transition(topViewController(), vc, std::move(newStack), UINavigationControllerOperationPush, animated);
}

UIViewController::Ptr UINavigationController::popViewControllerAnimated(bool animated) {
  finishRunningTransition();
  // The root cannot be popped, so a stack of one gives null.
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  auto newStack = stack_;
  newStack.pop_back();
  auto to = newStack.back();
  transition(popped, to, std::move(newStack), UINavigationControllerOperationPop, animated);
  return popped;
}

std::vector<UIViewController::Ptr> UINavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front(), animated);
}

std::vector<UIViewController::Ptr> UINavigationController::popToViewController(const Ptr& vc, bool animated) {
  finishRunningTransition();
  auto it = std::find(stack_.begin(), stack_.end(), vc);
  // Empty when the controller is not on the stack or is already the top. From [A, B, C, D] a pop
  // to B returns [C, D] and leaves [A, B].
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  std::vector<Ptr> popped(it + 1, stack_.end());
  std::vector<Ptr> newStack(stack_.begin(), it + 1);
  auto from = stack_.back();
  transition(from, vc, std::move(newStack), UINavigationControllerOperationPop, animated);
  return popped;
}

void UINavigationController::setViewControllersAnimated(std::vector<Ptr> vcs, bool animated) {
  finishRunningTransition();
  auto from = topViewController();
  Ptr to = vcs.empty() ? nullptr : vcs.back();
  UINavigationControllerOperation op = UINavigationControllerOperationNone;
  if (from && to && from != to) {
    // The direction follows the new top: going from [A, B, C] to [B] is a pop, to [A, D] a push.
    // With an unchanged top the operation is none and nothing is animated.
    bool wasInOld = std::find(stack_.begin(), stack_.end(), to) != stack_.end();
    op = wasInOld ? UINavigationControllerOperationPop : UINavigationControllerOperationPush;
  }
  transition(from, to, std::move(vcs), op, animated && from && to && from != to);
}

// The path shared by push, pop and stack replacement. It opens the containment calls, installs the
// new stack, opens the appearance calls, places the new view and then hands over to an animator, a
// timer or immediate completion. finish closes what is opened here.
void UINavigationController::transition(const Ptr& from, const Ptr& to, std::vector<Ptr> newStack,
                                        UINavigationControllerOperation op, bool animated) {
  auto t = std::make_shared<UINavigationTransition>();
  t->nav = this;
  t->from = from;
  t->to = to;
  t->oldStack = stack_;
  t->newStack = newStack;
  t->op = op;
  // Animation needs a view in a window. The loaded test comes first so that asking for the window
  // does not load the view.
  t->animated = animated && isViewLoaded() && view()->window();
  t->visible = appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;

  // Containment begins: newcomers join, leavers announce that they go.
  for (auto& vc : newStack) {
    if (std::find(t->oldStack.begin(), t->oldStack.end(), vc) == t->oldStack.end()) {
      vc->setMovingToParent(true);
      addChildViewController(vc);
    }
  }
  for (auto& vc : t->oldStack) {
    if (std::find(newStack.begin(), newStack.end(), vc) == newStack.end()) {
      // Leavers are only warned here and stay children until finish, so a cancelled pop can keep
      // them.
      vc->setMovingFromParent(true);
      vc->willMoveToParentViewController(nullptr);
    }
  }
  stack_ = std::move(newStack);
  if (isViewLoaded()) syncBars();
  if (auto* d = delegate(); d && to) d->navigationControllerWillShowViewControllerAnimated(this, to.get(), t->animated);

  // With the same top, or no view yet, there is nothing to move on screen. The change is finished
  // directly, without ever being stored in running_.
  if (from == to || !isViewLoaded()) {
    t->done = true;
    t->finish(true);
    return;
  }
  // Loads the view now, so that it exists before the controller is told that it will appear.
  if (to) to->view();
  if (t->visible) {
    if (from) from->beginAppearanceTransition(false, t->animated);
    if (to) to->beginAppearanceTransition(true, t->animated);
  }
  if (to) {
    UIViewController::AppearanceSuspension hold;
    auto tv = to->view();
    tv->setFrame(contentFrame());
    tv->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (from && from->isViewLoaded() && from->view()->superview() == view().get()) {
      // On a pop the new view goes under the old one, which can then uncover it; on a push it goes
      // over it. Without an old view in place it goes to the very back, behind the bars.
      if (op == UINavigationControllerOperationPop) view()->insertSubviewBelowSubview(tv, from->view().get());
      else view()->insertSubviewAboveSubview(tv, from->view().get());
    } else {
      view()->insertSubviewAtIndex(tv, 0);
    }
  }

  // Set before any animator runs, because one may call completeTransition from inside
  // animateTransition. Stored afterwards, a finished transition would stay registered as running.
  running_ = t;
  if (t->animated) {
    if (auto* d = delegate(); d && from && to) {
      t->animator = d->navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
          this, op, from.get(), to.get());
    }
    // No timer is set on this path: the transition lasts until completeTransition is called, or
    // until the next stack operation forces it to end.
    if (t->animator) {
      t->duration = t->animator->transitionDuration(t.get());
      std::shared_ptr<UIViewControllerInteractiveTransitioning> interaction;
      if (auto* d = delegate())
        interaction = d->navigationControllerInteractionControllerForAnimationController(this, t->animator);
      if (interaction) {
        t->interactive = true;
        interaction->startInteractiveTransition(t.get());
      } else {
        t->animator->animateTransition(t.get());
      }
    } else {
      // A weak reference, so that a pending timer does not keep alive a transition whose
      // controller has gone.
      std::weak_ptr<UINavigationTransition> weak = t;
      t->timer = UIKitScheduler::after(kPushDuration, [weak] {
        if (auto tr = weak.lock(); tr && tr->nav) tr->completeTransition(true);
      });
    }
  } else {
    // Without animation everything is finished before this call returns, the appearance and
    // containment calls included.
    t->completeTransition(true);
  }
}
