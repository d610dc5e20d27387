// Navigation with a delegate's animator and interactive driver; split view collapse.
#include "UIKitTestSupport.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewControllerAnimatedTransitioning.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"

namespace {
class Animator : public UIViewControllerAnimatedTransitioning {
 public:
  UIViewControllerContextTransitioning* context = nullptr;
  // -1 means animationEnded was not called; a call stores 1 for a completed transition and 0 for a
  // cancelled one.
  int ended = -1;
  double transitionDuration(UIViewControllerContextTransitioning*) override { return 0.3; }
  void animateTransition(UIViewControllerContextTransitioning* c) override { context = c; }
  void animationEnded(bool completed) override { ended = completed; }
};

// Keeps the context and reports no progress of its own; the test sends the updates and the cancel
// through that context.
class Interaction : public UIViewControllerInteractiveTransitioning {
 public:
  UIViewControllerContextTransitioning* context = nullptr;
  void startInteractiveTransition(UIViewControllerContextTransitioning* c) override { context = c; }
};

class NavDelegate : public UINavigationControllerDelegate {
 public:
  std::shared_ptr<Animator> animator = std::make_shared<Animator>();
  // Null by default, which leaves the push non-interactive. The test fills it in before the pop to
  // make that one interactive.
  std::shared_ptr<Interaction> interaction;
  std::vector<UINavigationControllerOperation> operations;
  Log shown;
  // Hands back the same animator for push and pop, so its context pointer is replaced by each
  // transition.
  std::shared_ptr<UIViewControllerAnimatedTransitioning>
  navigationControllerAnimationControllerForOperationFromViewControllerToViewController(
      UINavigationController*, UINavigationControllerOperation op, UIViewController*, UIViewController*) override {
    operations.push_back(op);
    return animator;
  }
  std::shared_ptr<UIViewControllerInteractiveTransitioning>
  navigationControllerInteractionControllerForAnimationController(
      UINavigationController*, const std::shared_ptr<UIViewControllerAnimatedTransitioning>&) override {
    return interaction;
  }
  void navigationControllerDidShowViewControllerAnimated(UINavigationController*, UIViewController* vc, bool) override {
    shown.push_back(vc->title());
  }
};
}  // namespace

TEST_F(UIKitTest, DelegateAnimatorRunsThePushAndAnInteractivePopCanBeCancelled) {
  auto a = make("A");
  auto nav = std::make_shared<UINavigationController>(a);
  auto delegate = std::make_shared<NavDelegate>();
  // Set before the root is shown and the push is made, so that the push already uses the
  // delegate's animator.
  nav->setDelegate(delegate);
  showRoot(nav);
  auto b = make("B");
  nav->pushViewController(b, true);
  auto* ctx = delegate->animator->context;
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->viewControllerForKey(UITransitionContextFromViewControllerKey), a);
  EXPECT_EQ(ctx->viewControllerForKey(UITransitionContextToViewControllerKey), b);
  // B is to fill the navigation view. Its view is already inside that view, as the next check
  // shows, although the animator itself added nothing.
  EXPECT_EQ(ctx->finalFrameForViewController(b.get()), nav->view()->bounds());
  EXPECT_EQ(b->view()->superview(), nav->view().get());
  // 1.0 is well past the 0.3 the animator reports as its duration.
  driver->advance(1.0);  // the animator decides when it ends, not the clock
  EXPECT_EQ(log->back(), "B.viewWillAppear");
  EXPECT_NE(nav->transitionCoordinator(), nullptr);
  // Everything that was pending happens within this call: the "did" callbacks, animationEnded, the
  // delegate's did-show and the release of the coordinator. No clock step follows it.
  ctx->completeTransition(true);
  EXPECT_EQ(log->back(), "B.didMoveToParent");
  EXPECT_EQ(delegate->animator->ended, 1);
  EXPECT_EQ(delegate->shown, (Log{"B"}));
  EXPECT_EQ(nav->transitionCoordinator(), nullptr);

  log->clear();
  delegate->interaction = std::make_shared<Interaction>();
  bool interactionEnded = false;
  nav->popViewControllerAnimated(true);
  auto* ictx = delegate->interaction->context;
  ASSERT_NE(ictx, nullptr);
  EXPECT_TRUE(ictx->isInteractive());
  // Registered while the pop is in progress, because the coordinator exists only during a
  // transition.
  nav->transitionCoordinator()->notifyWhenInteractionEndsUsingBlock(
      [&](UIViewControllerTransitionCoordinatorContext*) { interactionEnded = true; });
  ictx->updateInteractiveTransition(0.4);
  // Cancelling ends the interaction and runs the block above, but the transition stays open until
  // completeTransition is called. transitionWasCancelled() is then true, so the next call passes
  // false.
  ictx->cancelInteractiveTransition();
  EXPECT_TRUE(interactionEnded);
  ictx->completeTransition(!ictx->transitionWasCancelled());
  // A cancelled pop unwinds what it began: A, which had only started to appear, disappears again,
  // B appears again, and B's didMoveToParent answers the earlier willMoveToParent(nil).
  EXPECT_EQ(*log, (Log{"B.willMoveToParent(nil)", "B.viewWillDisappear", "A.viewWillAppear", "A.viewWillDisappear",
                       "A.viewDidDisappear", "B.viewWillAppear", "B.viewDidAppear", "B.didMoveToParent"}));
  EXPECT_EQ(nav->topViewController(), b);
  EXPECT_EQ(b->view()->superview(), nav->view().get());
  EXPECT_EQ(a->view()->superview(), nullptr);
  EXPECT_EQ(delegate->operations, (std::vector<UINavigationControllerOperation>{UINavigationControllerOperationPush,
                                                                                UINavigationControllerOperationPop}));
  EXPECT_EQ(delegate->shown, (Log{"B"}));  // a cancelled pop shows nothing new
}

namespace {
// A result of true drops the secondary controller on collapse; false puts it on top of the
// primary's stack.
class Collapse : public UISplitViewControllerDelegate {
 public:
  bool drop = true;
  bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(UISplitViewController*,
                                                                                   UIViewController*,
                                                                                   UIViewController*) override {
    return drop;
  }
};
}  // namespace

TEST_F(UIKitTest, SplitViewCollapsesOnAPhoneAsItsDelegateSays) {
  for (bool drop : {true, false}) {
    auto master = std::make_shared<UINavigationController>(make("Albums"));
    auto detail = std::make_shared<UINavigationController>(make("Grid"));
    auto split = std::make_shared<UISplitViewController>();
    auto d = std::make_shared<Collapse>();
    d->drop = drop;
    split->setDelegate(d);
    split->setViewControllers({master, detail});
    showRoot(split);
    EXPECT_TRUE(split->isCollapsed());
    // With drop the master keeps its single Albums controller. Without it the stack grows to two
    // and Grid is the one on top.
    EXPECT_EQ(master->viewControllers().size(), drop ? 1u : 2u);
    EXPECT_EQ(driver->topViewController()->title(), drop ? "Albums" : "Grid");
  }
  // A regular-width pad shows both columns side by side.
  UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  // Configured before the second split view is built and shown; the 1024 width is the base for the
  // column checks below.
  UIScreen::mainScreen()->configure({1024, 1366}, 2);
  auto split = std::make_shared<UISplitViewController>();
  auto master = make("Albums");
  auto detail = make("Grid");
  split->setViewControllers({master, detail});
  auto w = std::make_shared<UIWindow>();
  w->setRootViewController(split);
  w->makeKeyAndVisible();
  EXPECT_FALSE(split->isCollapsed());
  // The first column takes 30 % of the width, 1024 * 0.3 = 307.2, and the second starts at that
  // same x, so they meet with no gap or overlap.
  EXPECT_DOUBLE_EQ(master->view()->frame().size.width, 1024 * 0.3);
  EXPECT_DOUBLE_EQ(detail->view()->frame().origin.x, 1024 * 0.3);
  EXPECT_EQ(detail->appearanceState(), UIViewController::AppearanceState::Appeared);
}

namespace {
class Menu : public UIViewController {
 public:
  bool prefersStatusBarHidden() const override { return true; }
};
// Passes the status bar question on to whichever child visible names. While visible is null the
// container answers for itself.
class Container : public UIViewController {
 public:
  UIViewController* visible = nullptr;
  UIViewController* childViewControllerForStatusBarHidden() const override { return visible; }
};
}  // namespace

TEST_F(UIKitTest, StatusBarIsAskedOfTheChildTheContainerNames) {
  auto root = std::make_shared<Container>();
  auto menu = std::make_shared<Menu>();
  root->addChildViewController(menu);
  showRoot(root);
  auto* app = UIApplication::sharedApplication();
  EXPECT_FALSE(app->isStatusBarHidden());
  // No refresh call is made between this and the next check, so the hidden state must be worked
  // out when it is asked for.
  root->visible = menu.get();
  EXPECT_TRUE(app->isStatusBarHidden());
  // A plain controller that does not hide the bar. root still names the menu, which would, so a
  // false result shows that the cover is the one asked.
  auto cover = std::make_shared<UIViewController>();
  cover->setModalPresentationStyle(UIModalPresentationFullScreen);
  root->presentViewController(cover, false);
  EXPECT_FALSE(app->isStatusBarHidden());  // a full-screen presentation decides
}

namespace {
// Stands between a back tap and the pop: it counts how often it is asked and refuses until allow
// is set.
class GuardedNav : public UINavigationController {
 public:
  using UINavigationController::UINavigationController;
  bool allow = false;
  int asked = 0;
  bool navigationBarShouldPopItem(UINavigationBar*, UINavigationItem*) override {
    ++asked;
    return allow;
  }
};
}  // namespace

TEST_F(UIKitTest, BackButtonAsksTheBarDelegateBeforePopping) {
  auto nav = std::make_shared<GuardedNav>(make("Schemas"));
  showRoot(nav);
  EXPECT_FALSE(driver->tapBackButton());  // nothing to go back to
  nav->pushViewController(make("Form"), false);
  EXPECT_FALSE(driver->tapBackButton());
  // One question after two taps: the first tap, with a single controller on the stack, never
  // reached the override.
  EXPECT_EQ(nav->asked, 1);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  nav->allow = true;
  // The same tap now pops, and the log check below finds Form's last callback with no clock step
  // in between.
  EXPECT_TRUE(driver->tapBackButton());
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(log->back(), "Form.didMoveToParent(nil)");
}

TEST_F(UIKitTest, ShowRoutesThroughTheEnclosingContainer) {
  // Pad idiom and screen size are set first so that the split view keeps both columns; the checks
  // below look at each column separately.
  UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->configure({1024, 1366}, 2);
  auto albums = make("Albums");
  auto master = std::make_shared<UINavigationController>(albums);
  auto split = std::make_shared<UISplitViewController>();
  split->setViewControllers({master, std::make_shared<UINavigationController>(make("Empty"))});
  showRoot(split);
  auto grid = std::make_shared<UINavigationController>(make("Grid"));
  // albums sits inside master, which sits inside split. The request travels up to the split view,
  // which replaces its last column with grid.
  albums->showDetailViewController(grid, nullptr);
  EXPECT_EQ(split->viewControllers().back(), grid);
  EXPECT_EQ(driver->topViewController()->title(), "Grid");
  auto detail = make("Album info");
  albums->showViewController(detail, nullptr);  // inside a navigation controller: a push
  // Lets the push finish before looking at the stack. The new controller lands in master, the one
  // that holds albums, and not in grid.
  driver->settle();
  EXPECT_EQ(master->topViewController(), detail);
}
