// Appearance and containment callbacks in the platform's order for push, pop, present, dismiss.
#include <algorithm>

#include "UIKitTestSupport.h"
#include "platform/runtime/MethodTable.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIView.h"

// Checks the order of appearance and containment callbacks by comparing a shared log with the
// expected sequence. Controllers from make() write their title and the callback's name into that
// log, and the tests clear it between phases so each comparison covers one operation. Unanimated
// operations are compared straight away, while animated ones need the driver to move the clock
// before the "did" callbacks arrive. The last test wraps two appearance methods through the shared
// method table and puts the displaced ones back before it ends.
TEST_F(UIKitTest, PushAndPopRunCallbacksInPlatformOrder) {
  auto a = make("A");
  auto nav = std::make_shared<UINavigationController>(a);
  showRoot(nav);
  auto b = make("B");
  nav->pushViewController(b, false);
  // B.viewDidLoad comes after B.willMoveToParent because B's view is first loaded during the push
  // itself.
  EXPECT_EQ(*log, (Log{"B.willMoveToParent", "B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear",
                       "A.viewDidDisappear", "B.viewDidAppear", "B.didMoveToParent"}));
  EXPECT_EQ(a->view()->superview(), nullptr);
  log->clear();
  EXPECT_EQ(nav->popViewControllerAnimated(false), b);
  // There is no A.viewDidLoad: A's view left the hierarchy during the push but was kept, so it
  // only has to appear again.
  EXPECT_EQ(*log, (Log{"B.willMoveToParent(nil)", "B.viewWillDisappear", "A.viewWillAppear", "B.viewDidDisappear",
                       "A.viewDidAppear", "B.didMoveToParent(nil)"}));
  EXPECT_EQ(b->parentViewController(), nullptr);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(UIKitTest, AnimatedPushFinishesWhenTheClockPassesTheTransition) {
  auto a = make("A");
  auto nav = std::make_shared<UINavigationController>(a);
  showRoot(nav);
  nav->pushViewController(make("B"), true);
  // An animated push stops after the "will" callbacks; the "did" callbacks and didMoveToParent
  // wait for the transition to end.
  EXPECT_EQ(log->back(), "B.viewWillAppear");
  EXPECT_TRUE(nav->isTransitioning());
  // The transition is still running at 0.2 and over at 0.4, so its length lies between the two
  // steps.
  driver->advance(0.2);
  EXPECT_EQ(log->back(), "B.viewWillAppear");
  driver->advance(0.2);
  EXPECT_EQ(log->back(), "B.didMoveToParent");
  EXPECT_FALSE(nav->isTransitioning());
}

TEST_F(UIKitTest, FullScreenPresentAndDismissInvolveThePresenter) {
  auto a = make("A");
  showRoot(a);
  auto b = make("B");
  b->setModalPresentationStyle(UIModalPresentationFullScreen);
  bool presented = false;
  // Without animation the completion has already run when the call returns, which is why it is
  // checked with no clock step.
  a->presentViewController(b, false, [&] { presented = true; });
  EXPECT_TRUE(presented);
  // In a presentation B.viewDidAppear comes before A.viewDidDisappear, the reverse of the order in
  // a push. The dismissal below keeps the same rule, with the arriving A finishing first.
  EXPECT_EQ(*log,
            (Log{"B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear", "B.viewDidAppear", "A.viewDidDisappear"}));
  EXPECT_EQ(b->presentingViewController(), a.get());
  EXPECT_EQ(a->view()->window(), nullptr);  // covered: out of the window
  log->clear();
  bool dismissed = false;
  // B dismisses itself although A presented it. Being animated, the completion is held back until
  // the driver settles.
  b->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  EXPECT_FALSE(dismissed);
  driver->settle();
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(*log, (Log{"B.viewWillDisappear", "A.viewWillAppear", "A.viewDidAppear", "B.viewDidDisappear"}));
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(a->view()->window(), window.get());
}

TEST_F(UIKitTest, SheetsAndOverContextLeaveThePresenterAlone) {
  auto a = make("A");
  showRoot(a);
  // Each pass makes a new controller, which is why viewDidLoad is expected every time, and clears
  // the log so the next pass starts empty. No A entry may appear for any of these styles.
  for (UIModalPresentationStyle style :
       {UIModalPresentationAutomatic, UIModalPresentationOverCurrentContext, UIModalPresentationCustom}) {
    auto b = make("B");
    b->setModalPresentationStyle(style);
    a->presentViewController(b, false);
    // Called on the presenter here, which takes down the controller it presents.
    a->dismissViewControllerAnimated(false);
    EXPECT_EQ(*log, (Log{"B.viewDidLoad", "B.viewWillAppear", "B.viewDidAppear", "B.viewWillDisappear",
                         "B.viewDidDisappear"}))
        << "style " << style;
    log->clear();
  }
}

TEST_F(UIKitTest, ChildrenFollowTheParentUnlessItForwardsByHand) {
  auto parent = make("P");
  auto child = make("C");
  parent->addChildViewController(child);
  parent->view()->addSubview(child->view());
  child->didMoveToParentViewController(parent.get());
  // Drops the loading and containment entries made while building the pair, leaving only what
  // showing the window causes.
  log->clear();
  window->setRootViewController(parent);
  window->makeKeyAndVisible();
  // Parent and child are interleaved: both "will" callbacks come before either "did" callback,
  // with the parent first in each pair.
  EXPECT_EQ(*log, (Log{"P.viewWillAppear", "C.viewWillAppear", "P.viewDidAppear", "C.viewDidAppear"}));

  // A child added to a visible parent appears at once; removing its view makes it disappear.
  log->clear();
  auto late = make("L");
  parent->addChildViewController(late);
  parent->view()->addSubview(late->view());
  // No L.didMoveToParent is listed because the test never calls it for this child.
  EXPECT_EQ(*log, (Log{"L.willMoveToParent", "L.viewDidLoad", "L.viewWillAppear", "L.viewDidAppear"}));
  log->clear();
  late->view()->removeFromSuperview();
  // Only the view was removed, so L gets appearance callbacks but none about leaving its parent.
  EXPECT_EQ(*log, (Log{"L.viewWillDisappear", "L.viewDidDisappear"}));

  // A parent that forwards by hand: its child hears only what the parent sends.
  auto manual = make("M");
  // Set before M is shown, so that K stays silent while M appears.
  manual->forwards = false;
  auto kid = make("K");
  manual->addChildViewController(kid);
  manual->view()->addSubview(kid->view());
  log->clear();
  window->setRootViewController(manual);
  // The old root and its child disappear completely before the new root starts to appear. K is
  // absent because M does not forward.
  EXPECT_EQ(*log, (Log{"P.viewWillDisappear", "C.viewWillDisappear", "P.viewDidDisappear", "C.viewDidDisappear",
                       "M.viewWillAppear", "M.viewDidAppear"}));
  log->clear();
  kid->beginAppearanceTransition(true, false);
  kid->beginAppearanceTransition(true, false);  // no duplicate will-appear
  // One end is enough after two begins in the same direction, because the repeated begin is
  // ignored and not counted.
  kid->endAppearanceTransition();
  EXPECT_EQ(*log, (Log{"K.viewWillAppear", "K.viewDidAppear"}));
}

TEST_F(UIKitTest, ReplacedAppearanceMethodsRunForEveryControllerAndCallThrough) {
  using Appearance = UIViewController::AppearanceMethod;
  auto& table = MethodTable::shared();
  Log seen;
  // Declared before the wrappers because each wrapper captures by reference the variable that will
  // hold the implementation it displaces. Captured by value, it would be an empty function and
  // calling through would throw.
  std::function<Appearance> appear, disappear;
  appear = table.replaceImplementation<Appearance>("UIViewController", UIViewController::kViewDidAppearSelector, false,
                                                   [&](UIViewController& vc, bool animated) {
                                                     seen.push_back("appear " + vc.title());
                                                     appear(vc, animated);
                                                   });
  disappear = table.replaceImplementation<Appearance>("UIViewController", UIViewController::kViewDidDisappearSelector,
                                                      false, [&](UIViewController& vc, bool animated) {
                                                        seen.push_back("disappear " + vc.title());
                                                        disappear(vc, animated);
                                                      });
  // Stops the test here if either displaced implementation is empty, since the wrappers call them
  // as soon as a controller appears.
  ASSERT_TRUE(appear && disappear);
  auto nav = std::make_shared<UINavigationController>(make("A"));
  nav->setTitle("Nav");
  showRoot(nav);
  nav->pushViewController(make("B"), false);
  // The displaced implementations go back before the test ends, because the table is shared and
  // the wrappers refer to this function's locals.
  table.replaceImplementation<Appearance>("UIViewController", UIViewController::kViewDidAppearSelector, false, appear);
  table.replaceImplementation<Appearance>("UIViewController", UIViewController::kViewDidDisappearSelector, false,
                                          disappear);
  nav->popViewControllerAnimated(false);
  // Showing nav gives the first two entries and the push gives the other two. The pop ran after
  // the restore, so it adds nothing.
  EXPECT_EQ(seen, (Log{"appear Nav", "appear A", "disappear A", "appear B"}));
  // The displaced implementations still ran the controllers' own methods.
  for (const char* call : {"A.viewDidDisappear", "B.viewDidAppear", "A.viewDidAppear"})
    EXPECT_NE(std::find(log->begin(), log->end(), call), log->end()) << call;
}
