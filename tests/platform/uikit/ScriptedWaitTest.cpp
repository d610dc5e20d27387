// A scripted user on the system clock: what only time stands between (animations, timers on the
// main queue, a held press) passes at once, work registered as in progress is waited for, and a
// control that a touch cannot reach dumps as disabled.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/ActivityTracker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/DispatchWait.h"

namespace {

class ScriptedWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIKitDriver::resetPlatform();
    root = std::make_shared<UIViewController>();
    root->setTitle("Root");
    label = std::make_shared<UILabel>(CGRectMake(10, 100, 300, 40));
    label->setText("before");
    root->view()->addSubview(label);
    nav = std::make_shared<UINavigationController>(root);
    window = std::make_shared<UIWindow>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  void TearDown() override {
    driver.waitUntilIdle(nullptr, 0.1, 60);
    window.reset();
    UIKitScheduler::runOnce();
    UIKitDriver::resetPlatform();
  }

  UIKitDriver driver;  // no virtual clock: the system clock, as in a scripted run
  std::shared_ptr<UIViewController> root;
  std::shared_ptr<UINavigationController> nav;
  std::shared_ptr<UILabel> label;
  std::shared_ptr<UIWindow> window;
};

TEST_F(ScriptedWaitTest, TimeThatOnlyTimersStandInPassesAtOnceAndWallTimeStaysTrue) {
  bool animated = false, timed = false;
  // Read before the animation starts: it ends an hour after its own start, which is later.
  double wallBefore = Clock::now(), uptimeBefore = Clock::uptime();
  UIView::animateWithDurationAnimationsCompletion(
      3600, [this] { label->setAlpha(0.5); }, [&](bool) { animated = true; });
  // A presentation held for a moment on the main queue, as a notice after a save is.
  DispatchQueue::main()->after(0.9, [&] { timed = true; });
  // An hour of animation within the wait's bound of real seconds: the clock skipped ahead.
  ASSERT_TRUE(driver.waitUntilIdle(nullptr, 0.75, 60));
  EXPECT_TRUE(animated);
  EXPECT_TRUE(timed);
  EXPECT_GE(Clock::uptime() - uptimeBefore, 3600);
  // Dates the application writes stay the real time: only uptime skips.
  EXPECT_LT(Clock::now() - wallBefore, 600);
  // A held press (the driver's advance) skips the same way.
  uptimeBefore = Clock::uptime();
  driver.advance(1800);
  EXPECT_GE(Clock::uptime() - uptimeBefore, 1800);
}

TEST_F(ScriptedWaitTest, WaitLastsUntilTrackedWorkHasShownItsResult) {
  // The work may end only once the wait is under way, so an early end of the wait shows.
  auto waiting = DispatchSemaphore::create();
  bool signalled = false;
  auto busy = [&, waiting] {
    if (!signalled) waiting->signal();
    signalled = true;
    return false;
  };
  std::weak_ptr<UILabel> weakLabel = label;
  DispatchQueue::global()->async([waiting, weakLabel, activity = ActivityTracker::begin("test work")] {
    EXPECT_TRUE(waitFor(waiting, "the scripted wait to be under way"));
    DispatchQueue::main()->async([weakLabel] {
      if (auto l = weakLabel.lock()) l->setText("after");
    });
  });
  EXPECT_FALSE(ActivityTracker::isIdle());
  ASSERT_TRUE(driver.waitUntilIdle(busy, 0.75, 60));
  EXPECT_TRUE(ActivityTracker::isIdle());
  EXPECT_EQ(label->text(), "after");
  EXPECT_NE(driver.dumpScreen().find("\"after\""), std::string::npos) << driver.dumpScreen();
}

// The screen a wait hands back is the one it found stable, the same a dump right after shows, work
// that ended during the wait included.
TEST_F(ScriptedWaitTest, TheStableScreenIsTheScreenTheWaitLeaves) {
  std::weak_ptr<UILabel> weakLabel = label;
  DispatchQueue::global()->async([weakLabel, activity = ActivityTracker::begin("test work")] {
    DispatchQueue::main()->async([weakLabel] {
      if (auto l = weakLabel.lock()) l->setText("after");
    });
  });
  UIView::animateWithDurationAnimationsCompletion(
      60, [this] { label->setAlpha(0.5); }, nullptr);
  std::string screen = driver.waitForStableScreen(nullptr, 0.75, 60);
  EXPECT_NE(screen.find("\"after\""), std::string::npos) << screen;
  EXPECT_EQ(screen, driver.dumpScreen());
}

TEST_F(ScriptedWaitTest, ControlsNoTouchReachesDumpAsDisabled) {
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setFrame(CGRectMake(10, 200, 200, 44));
  button->setTitle("Go", UIControlStateNormal);
  root->view()->addSubview(button);
  auto item = std::make_shared<UIBarButtonItem>("Edit", UIBarButtonItemStylePlain, std::weak_ptr<UIResponder>(), "");
  root->setToolbarItems({item});
  nav->setToolbarHidden(false);
  driver.settle();
  std::string open = driver.dumpScreen();
  EXPECT_NE(open.find("\"Go\""), std::string::npos) << open;
  EXPECT_EQ(open.find("disabled"), std::string::npos) << open;
  // The screen takes no touches while it is busy: what shows cannot be tapped, and says so.
  root->view()->setUserInteractionEnabled(false);
  nav->toolbar()->setUserInteractionEnabled(false);
  std::string closed = driver.dumpScreen();
  EXPECT_NE(closed.find("\"Go\" disabled"), std::string::npos) << closed;
  EXPECT_NE(closed.find("\"Edit\" disabled"), std::string::npos) << closed;
  EXPECT_FALSE(driver.tapLabel("Go"));
  EXPECT_FALSE(driver.tapLabel("Edit"));
}

}  // namespace
