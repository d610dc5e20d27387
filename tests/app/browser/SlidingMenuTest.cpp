// The root sliding container and its side menu: slide widths, moves and the reset tap, ignored and
// invalid moves, an interactive slide cancelled by a pan, finding the container, and the menu's rows.
#include <gtest/gtest.h>

#include "app/browser/menu/MenuViewController.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "app/browser/sliding/RootViewController.h"
#include "app/metadata/schemas/CustomNavigationController.h"
#include "app/metadata/settings/SettingsTableViewController.h"
#include "app/ui/slide/SLSlidingInteractiveTransition.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

namespace {
// Puts a container with a plain top controller into a key window. The fixture keeps its own
// reference to that controller, so a test can still ask about its parent after another controller
// has taken its place.
class SlidingMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_unique<VirtualClock>();
    UIKitDriver::resetPlatform();
    window = std::make_shared<UIWindow>();
    top = std::make_shared<UIViewController>();
    root = RootViewController::slidingWithTopViewController<RootViewController>(top);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    driver = std::make_unique<UIKitDriver>(clock.get());
    driver->settle();
  }
  // The window goes first, then the controllers it showed. The extra scheduler run deals with what
  // their release left queued, and it must come while the clock still exists.
  void TearDown() override {
    driver->settle();
    window.reset();
    root.reset();
    top.reset();
    UIKitScheduler::runOnce();
    clock.reset();
    UIKitDriver::resetPlatform();
  }
  // The fixture supplies only the top controller, so the menu found here was put in place by the
  // container itself. Null if the controller under the left side is of another class.
  std::shared_ptr<MenuViewController> menu() {
    return std::dynamic_pointer_cast<MenuViewController>(root->underLeftViewController());
  }
  // Calls the table's delegate method directly, so the row need not be visible. The section comes
  // first here, while indexPathForRow takes the row first.
  void selectMenuRow(long section, long row) {
    auto m = menu();
    m->tableViewDidSelectRowAtIndexPath(m->tableView().get(), NSIndexPath::indexPathForRow(row, section));
    driver->settle();
  }

  std::unique_ptr<VirtualClock> clock;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> top;
  std::shared_ptr<RootViewController> root;
  std::unique_ptr<UIKitDriver> driver;
};
}  // namespace

TEST_F(SlidingMenuTest, AnchorRightSlidesByTheRevealWidthAndTheResetTapClosesTheMenu) {
  // The screen is 390 points wide, and 0.7 * 390 = 273.
  EXPECT_DOUBLE_EQ(root->anchorRightRevealAmount(), 273);
  ASSERT_TRUE(menu());
  EXPECT_DOUBLE_EQ(root->anchorLeftRevealAmount(), 250);
  EXPECT_DOUBLE_EQ(root->anchorLeftPeekAmount(), 390 - 250);  // from the reveal amount set last
  // On this side the peek is not what the reveal leaves over: 390 - 273 would be 117, while 0.33 *
  // 390 is about 128.7.
  EXPECT_DOUBLE_EQ(root->anchorRightPeekAmount(), static_cast<double>(390.0f) * 0.33);

  bool done = false;
  root->anchorTopViewToRightAnimatedOnComplete(true, [&] { done = true; });
  // Checked before the driver runs, so the slide has only begun. During it the container takes no
  // touches and acts as its own transition coordinator.
  EXPECT_TRUE(root->isTransitionInProgress());
  EXPECT_FALSE(root->view()->isUserInteractionEnabled());
  EXPECT_EQ(root->transitionCoordinator(), static_cast<UIViewControllerTransitionCoordinator*>(root.get()));
  driver->settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionAnchoredRight);
  EXPECT_EQ(top->view()->frame().origin.x, 273);
  EXPECT_EQ(menu()->view()->superview(), root->view().get());
  EXPECT_EQ(root->view()->subviews().front(), menu()->view());  // below the top view
  EXPECT_EQ(root->childViewControllerForStatusBarHidden(), menu().get());

  root->anchorRight();  // the menu button: opened, so it closes
  driver->settle();
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
  EXPECT_EQ(top->view()->frame().origin.x, 0);

  root->anchorRight();
  driver->settle();
  ASSERT_TRUE(driver->tap(top->view().get()));  // the reset tap on the slid-away top view
  driver->settle();
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
  // The reset tap exists only while the top view is slid away. Left in place, its recognizer would
  // go on catching taps meant for the content.
  EXPECT_TRUE(top->view()->gestureRecognizers().empty());
  driver->tap(top->view().get());  // no longer closes anything
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
}

TEST_F(SlidingMenuTest, SecondMoveDuringASlideAndInvalidMovesAreIgnored) {
  int completions = 0;
  root->anchorTopViewToRightAnimatedOnComplete(true, [&] { ++completions; });
  // The second call is dropped, not queued. anchorRight toggles, so if it were kept for later it
  // would close the menu again and the position below would be centred.
  root->anchorRight();  // while the first slide runs
  driver->settle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionAnchoredRight);

  bool called = false;
  // A refused move never runs its completion, neither here nor below, so a caller must not count
  // on it for work that has to happen.
  root->anchorTopViewToLeftAnimatedOnComplete(true, [&] { called = true; });  // anchored right: invalid
  driver->settle();
  EXPECT_FALSE(called);
  EXPECT_FALSE(root->isTransitionInProgress());
  root->resetTopViewAnimated(true);
  driver->settle();
  root->anchorTopViewToLeftAnimatedOnComplete(true, [&] { called = true; });  // no under-right controller
  driver->settle();
  EXPECT_FALSE(called);
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
}

TEST_F(SlidingMenuTest, RevealIsCappedOnALargeScreen) {
  // 0.7 * 1024 would be 716.8 points, but the reveal stops at 300 and the top view slides no
  // further than that.
  root->view()->setFrame({{0, 0}, {1024, 1366}});
  EXPECT_DOUBLE_EQ(root->anchorRightRevealAmount(), 300);
  root->anchorRight();
  driver->settle();
  EXPECT_EQ(top->view()->frame().origin.x, 300);
}

TEST_F(SlidingMenuTest, PanAgainstTheSlideCancelsTheAnchoring) {
  auto pan = root->panGesture();
  top->view()->addGestureRecognizer(pan);
  auto touch = std::make_shared<UITouch>();
  touch->setView(top->view().get());
  double t = UIKitScheduler::now();
  // The finger goes right from 10 to 140 and then back to 110. It ends 100 points to the right of
  // its start, but the last step is to the left, and that turn is what cancels the anchoring.
  std::vector<CGPoint> points{{10, 300}, {40, 300}, {90, 300}, {140, 300}, {110, 300}};
  touch->setWindowLocation(points[0]);
  touch->setTimestamp(t);
  pan->touchesBegan(touch.get());
  for (size_t i = 1; i < points.size(); ++i) {
    touch->setWindowLocation(points[i]);
    // Steps are 1/60 s apart, so the last one, 30 points to the left, is a speed of 1800 points
    // per second against the slide.
    touch->setTimestamp(t + static_cast<double>(i) / 60.0);
    pan->touchesMoved(touch.get());
  }
  pan->touchesEnded(touch.get());
  clock->advanceRunningMain(0.5);  // the paused slide rewinds frame by frame
  driver->settle();
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
  EXPECT_EQ(top->view()->frame().origin.x, 0);
  EXPECT_FALSE(root->isTransitionInProgress());
  // Touches are switched off during a slide, and a cancelled slide must switch them on again just
  // as a finished one does.
  EXPECT_TRUE(root->view()->isUserInteractionEnabled());
}

TEST_F(SlidingMenuTest, ContainerIsFoundFromChildrenAndPresentedControllersAndMustHaveATop) {
  auto presented = std::make_shared<UIViewController>();
  top->presentViewController(presented, false);
  driver->settle();
  // A presented controller is not a child of the container, so the search has to follow the
  // presenting side as well as the parents. Asked about the container itself, it finds nothing
  // around it.
  EXPECT_EQ(slidingViewController(presented.get()), root.get());
  EXPECT_EQ(slidingViewController(menu().get()), root.get());
  EXPECT_EQ(slidingViewController(root.get()), nullptr);
  presented->dismissViewControllerAnimated(false);
  driver->settle();

  // Creating a container without a top controller is allowed; the exception comes only when its
  // view is loaded. The top controller may therefore be set at any time before that.
  auto empty = std::make_shared<RootViewController>();
  try {
    empty->view();
    FAIL() << "loading without a top controller must raise";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "Missing topViewController");
    EXPECT_EQ(e.reason(), "Set the topViewController before loading SLSlidingViewController");
  }
}

TEST_F(SlidingMenuTest, MenuListsItsRowsAndSettingsReplacesTheTopAndClosesTheMenu) {
  auto m = menu();
  auto* table = m->tableView().get();
  EXPECT_EQ(m->numberOfSectionsInTableView(table), 2);
  EXPECT_EQ(m->tableViewNumberOfRowsInSection(table, 0), 4);
  EXPECT_EQ(m->tableViewNumberOfRowsInSection(table, 1), 3);
  EXPECT_EQ(m->tableViewTitleForHeaderInSection(table, 1), "External Links");
  std::vector<std::string> texts;
  for (long s = 0; s < 2; ++s) {
    for (long r = 0; r < m->tableViewNumberOfRowsInSection(table, s); ++r) {
      auto cell = m->tableViewCellForRowAtIndexPath(table, NSIndexPath::indexPathForRow(r, s));
      texts.push_back(cell->textLabel()->text());
      EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Photos", "Metadata Manager", "Settings", "Rate", "Youtube tutorials",
                                             "www.harlowmere.example", "Email Us"}));
  EXPECT_DOUBLE_EQ(m->tableViewHeightForRowAtIndexPath(table, NSIndexPath::indexPathForRow(0, 0)), 46);

  root->anchorRight();
  driver->settle();
  selectMenuRow(0, 2);
  auto first = std::dynamic_pointer_cast<CustomNavigationController>(root->topViewController());
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::dynamic_pointer_cast<SettingsTableViewController>(first->topViewController()));
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
  EXPECT_EQ(top->parentViewController(), nullptr);  // the old top is released

  // Choosing the same row again builds a new controller instead of reusing the one on show. The
  // old one is still held by a local here, so the new one cannot have the same address and the
  // comparison means something.
  root->anchorRight();
  driver->settle();
  selectMenuRow(0, 2);
  auto second = root->topViewController();
  EXPECT_NE(second, first);
  EXPECT_EQ(first->parentViewController(), nullptr);
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
}

TEST_F(SlidingMenuTest, RateLinksAndMailLeaveTheMenuOpen) {
  auto* app = UIApplication::sharedApplication();
  // The list of opened URLs is shared by the whole application, so it is emptied before the rows
  // are tried.
  app->clearOpenedURLs();
  root->anchorRight();
  driver->settle();
  selectMenuRow(0, 3);
  ASSERT_FALSE(app->openedURLs().empty());
  EXPECT_EQ(app->openedURLs().back(), "itms-apps://apps.apple.com/app/id1488726034?action=write-review");
  selectMenuRow(1, 1);
  EXPECT_EQ(app->openedURLs().back(), "http://www.harlowmere.example");
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionAnchoredRight);

  // The capture has to exist before the row is chosen to catch the line. Without mail the row only
  // logs, and nothing is presented.
  SystemLog::Capture log;
  MFMailComposeViewController::setCanSendMail(false);
  selectMenuRow(1, 2);
  EXPECT_TRUE(log.contains("This device cannot send email")) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(root->presentedViewController(), nullptr);

  MFMailComposeViewController::setCanSendMail(true);
  selectMenuRow(1, 2);
  // Presented from the menu, in the context of the full-screen container.
  auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(root->presentedViewController());
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->toRecipients(), (std::vector<std::string>{kMakerSupportAddress}));
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionAnchoredRight);
  // The mail's subject is the header of the menu's first section. The title does not depend on the
  // table, so null can be passed for it.
  EXPECT_EQ(mail->subject(), menu()->tableViewTitleForHeaderInSection(nullptr, 0));
  mail->finishWithResult(MFMailComposeResultCancelled);
  driver->settle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(SlidingMenuTest, PhoneLandscapeHidesTheStatusBarAndRaisesTheTable) {
  root->anchorRight();
  driver->settle();
  auto m = menu();
  UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  // Only the application's orientation was changed, which lays nothing out here. The method is
  // called by hand because the table's top constraint is adjusted in it: 0 in landscape, 20 in
  // portrait to leave room for the status bar.
  m->viewWillLayoutSubviews();
  EXPECT_TRUE(m->prefersStatusBarHidden());
  EXPECT_DOUBLE_EQ(m->tvtc()->constant(), 0);
  EXPECT_EQ(root->childViewControllerForStatusBarHidden(), m.get());
  UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
  m->viewWillLayoutSubviews();
  EXPECT_FALSE(m->prefersStatusBarHidden());
  EXPECT_DOUBLE_EQ(m->tvtc()->constant(), 20);
  // Landscape alone is not enough: on an iPad the status bar stays visible.
  UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  EXPECT_FALSE(m->prefersStatusBarHidden());
}

TEST_F(SlidingMenuTest, PhotosPutsANewPickerOnThisContainerEveryTime) {
  // The first round replaces the plain top controller and the second replaces a picker with
  // another picker, so both kinds of predecessor must be let go.
  for (int round = 0; round < 2; ++round) {
    root->anchorRight();
    driver->settle();
    auto before = root->topViewController();
    selectMenuRow(0, 0);
    // The new picker sits on this container; no second container (with a second menu) nests inside.
    auto picker = std::dynamic_pointer_cast<PKAssetsPickerController>(root->topViewController());
    ASSERT_TRUE(picker) << round;
    EXPECT_NE(picker, before);
    // The cast gives the container's address as the delegate type. With several base classes that
    // can differ from the address of the object itself, so both sides are compared as the same
    // type.
    EXPECT_EQ(picker->delegate().get(), static_cast<PKAssetsPickerControllerDelegate*>(root.get()));
    EXPECT_TRUE(picker->showsCancelButton());
    EXPECT_EQ(before->parentViewController(), nullptr);
    EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionCentered);
  }
  EXPECT_EQ(top->parentViewController(), nullptr);
  // The new picker's menu button (its delegate's anchorRight) opens this container's menu.
  root->anchorRight();
  driver->settle();
  EXPECT_EQ(root->currentTopViewPosition(), SLViewControllerTopViewPositionAnchoredRight);
}
