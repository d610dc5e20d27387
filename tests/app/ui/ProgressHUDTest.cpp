// The progress HUD: timers of its life, finding HUDs in a view, indicators by mode, colours,
// constraints and paddings, the progress object and the old-style block execution.
#include <gtest/gtest.h>

#include <atomic>

#include "app/ui/hud/PRBarProgressView.h"
#include "app/ui/hud/PRProgressHUD.h"
#include "app/ui/hud/PRRoundProgressView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Progress.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIAppearance.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIMotionEffect.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/TestWait.h"

namespace {
// Counts the hidden messages, so a test can check that the delegate hears of a finish as well as
// the completion block.
class RecordingDelegate : public PRProgressHUDDelegate {
 public:
  void hudWasHidden(PRProgressHUD*) override { ++hidden; }
  int hidden = 0;
};

// Shows HUDs in the view of a root controller, with time moved by hand through advance. Timers,
// animations and the progress link thus run at exact moments, and a test can look at the HUD just
// before and just after each of them. Finishes are counted in completions, which adds up over the
// HUDs a test makes with makeHUD.
class ProgressHUDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_unique<VirtualClock>();
    UIKitDriver::resetPlatform();
    window = std::make_shared<UIWindow>();
    root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    driver = std::make_unique<UIKitDriver>(clock.get());
    driver->settle();
    // A plain pointer to the view that root owns. It is valid until TearDown releases root.
    host = root->view().get();
  }
  void TearDown() override {
    // Settling first lets running animations and timers end while the views still exist. The
    // scheduler pass after the release handles what is left, before the clock goes.
    driver->settle();
    window.reset();
    root.reset();
    UIKitScheduler::runOnce();
    clock.reset();
    UIKitDriver::resetPlatform();
  }
  // A HUD in the host, not yet shown, that counts its finishes.
  std::shared_ptr<PRProgressHUD> makeHUD() {
    auto hud = PRProgressHUD::initWithView(host);
    // With this set, a null superview is a sign that the HUD has finished. The tests rely on it
    // next to the completion count.
    hud->setRemoveFromSuperViewOnHide(true);
    hud->setCompletionBlock([this] { ++completions; });
    hud->setDelegate(delegate);
    host->addSubview(hud);
    return hud;
  }
  // Moves the virtual time and runs the main queue's work that falls due on the way.
  void advance(double seconds) { clock->advanceRunningMain(seconds); }

  std::unique_ptr<VirtualClock> clock;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> root;
  std::unique_ptr<UIKitDriver> driver;
  UIView* host = nullptr;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  int completions = 0;
};
}  // namespace

TEST_F(ProgressHUDTest, ShownHUDCoversTheHostAndAnimatedHideFinishesAfterTheAnimation) {
  // This shortcut creates the HUD, adds it to the host, shows it, and has it removed on hide. The
  // mode and label are changed only once it is on screen.
  auto hud = PRProgressHUD::showHUDAddedTo(host, true);
  hud->setMode(PRProgressHUDModeIndeterminate);
  hud->label()->setText("Processing");
  EXPECT_EQ(hud->superview(), host);
  EXPECT_EQ(hud->frame(), host->bounds());
  EXPECT_DOUBLE_EQ(hud->alpha(), 1.0);
  EXPECT_DOUBLE_EQ(hud->bezelView()->alpha(), 1.0);
  EXPECT_TRUE(hud->removeFromSuperViewOnHide());
  EXPECT_NE(driver->dumpScreen().find("\"Processing\""), std::string::npos) << driver->dumpScreen();
  hud->setCompletionBlock([this] { ++completions; });

  hud->hideAnimated(true);
  EXPECT_EQ(hud->superview(), host);  // still fading
  // The checks at 0.29 s and 0.31 s enclose the end of the fade. Before it the HUD is still in the
  // host, and after it the completion has run and the HUD is gone.
  advance(0.29);
  EXPECT_EQ(completions, 0);
  advance(0.02);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(hud->superview(), nullptr);
  EXPECT_DOUBLE_EQ(hud->alpha(), 0.0);
}

TEST_F(ProgressHUDTest, HideWithinTheGraceTimeNeverShowsButStillFinishes) {
  auto hud = makeHUD();
  hud->setGraceTime(1.0);
  hud->showAnimated(true);
  // Half of the grace time has passed, so the HUD is logically shown but still invisible.
  advance(0.5);
  EXPECT_DOUBLE_EQ(hud->alpha(), 0.0);
  // There is nothing on screen to fade, so even an animated hide finishes at once: completion,
  // delegate and removal all happen without moving the clock.
  hud->hideAnimated(true);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(delegate->hidden, 1);
  EXPECT_EQ(hud->superview(), nullptr);
  advance(1.0);  // the grace timer was cancelled
  EXPECT_DOUBLE_EQ(hud->alpha(), 0.0);
  EXPECT_FALSE(hud->hasShowStarted());

  // The counterpart: when nobody hides it, the HUD appears as soon as the grace time of 1.0 s is
  // over.
  auto late = makeHUD();
  late->setGraceTime(1.0);
  late->showAnimated(false);
  advance(1.0);
  EXPECT_DOUBLE_EQ(late->alpha(), 1.0);
  EXPECT_TRUE(late->hasShowStarted());
}

TEST_F(ProgressHUDTest, MinimumShowTimeDelaysTheHideAndAShowCancelsIt) {
  auto hud = makeHUD();
  hud->setMinShowTime(2.0);
  hud->showAnimated(false);
  advance(0.5);
  // Asked to hide at 0.5 s with a minimum of 2.0 s, the HUD waits for the remaining 1.5 s. It is
  // still there at 1.9 s and gone at 2.01 s.
  hud->hideAnimated(false);
  EXPECT_EQ(completions, 0);
  advance(1.4);
  EXPECT_EQ(completions, 0);
  EXPECT_DOUBLE_EQ(hud->alpha(), 1.0);
  advance(0.11);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(hud->superview(), nullptr);

  auto again = makeHUD();
  again->setMinShowTime(2.0);
  again->showAnimated(false);
  advance(0.5);
  again->hideAnimated(false);
  advance(0.5);
  // Showing again at 1.0 s drops the hide that was waiting for 2.0 s. The HUD is still visible at
  // 4.0 s, and the completion count remains at 1 from the first HUD.
  again->showAnimated(false);
  advance(3.0);
  EXPECT_EQ(completions, 1);
  EXPECT_DOUBLE_EQ(again->alpha(), 1.0);
  EXPECT_EQ(again->superview(), host);
}

TEST_F(ProgressHUDTest, OnlyTheLastDelayedHideCountsAndAShowCancelsIt) {
  auto hud = makeHUD();
  hud->showAnimated(false);
  hud->hideAnimatedAfterDelay(false, 1.0);
  advance(0.5);
  // Replaces the hide due at 1.0 s with one due at 1.5 s. So nothing has happened at 1.1 s, and at
  // 1.6 s the HUD has finished once, not twice.
  hud->hideAnimatedAfterDelay(false, 1.0);
  advance(0.6);
  EXPECT_EQ(completions, 0);
  advance(0.5);
  EXPECT_EQ(completions, 1);

  auto shown = makeHUD();
  shown->showAnimated(false);
  shown->hideAnimatedAfterDelay(false, 1.0);
  // A show after a delayed hide cancels it, so the HUD stays although its second is long over.
  shown->showAnimated(false);
  advance(2.0);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(shown->superview(), host);
}

TEST_F(ProgressHUDTest, FindingHUDsSkipsFinishedOnesButListingKeepsThem) {
  // With no HUD in the view there is nothing to hide, and the call says so by returning false.
  EXPECT_FALSE(PRProgressHUD::hideHUDForView(host, false));
  auto first = PRProgressHUD::showHUDAddedTo(host, false);
  auto second = PRProgressHUD::showHUDAddedTo(host, false);
  // With several HUDs the one added last is found.
  EXPECT_EQ(PRProgressHUD::HUDForView(host), second);
  // While it fades, second is still among the subviews but already counts as finished. The search
  // passes over it and finds first, whereas the listing returns both in the order they were added.
  second->hideAnimated(true);  // hiding, still a subview
  EXPECT_EQ(PRProgressHUD::HUDForView(host), first);
  auto all = PRProgressHUD::allHUDsForView(host);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], first);
  EXPECT_EQ(all[1], second);
  EXPECT_TRUE(PRProgressHUD::hideHUDForView(host, false));
  EXPECT_EQ(first->superview(), nullptr);
  // Long enough for second's fade to end, after which the listing is empty too.
  advance(0.4);
  EXPECT_TRUE(PRProgressHUD::allHUDsForView(host).empty());
  auto a = PRProgressHUD::showHUDAddedTo(host, false);
  auto b = PRProgressHUD::showHUDAddedTo(host, false);
  // Returns how many HUDs were told to hide. Without animation they leave the host at once.
  EXPECT_EQ(PRProgressHUD::hideAllHUDsForView(host, false), 2u);
  // The host may have other subviews, so it's enough that the last one, if there is one, is not a
  // HUD.
  EXPECT_TRUE(host->subviews().empty() || !std::dynamic_pointer_cast<PRProgressHUD>(host->subviews().back()));
}

TEST_F(ProgressHUDTest, IndicatorFollowsTheModeAndKeepsWhatItCan) {
  auto hud = makeHUD();
  auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(hud->indicator());
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(spinner->activityIndicatorViewStyle(), UIActivityIndicatorViewStyleWhiteLarge);
  EXPECT_EQ(spinner->superview(), hud->bezelView().get());
  // Setting the mode it already has keeps the same indicator object, not a new one of the same
  // kind.
  hud->setMode(PRProgressHUDModeIndeterminate);
  EXPECT_EQ(hud->indicator(), spinner);

  // Progress set while a spinner is showing isn't lost: the HUD keeps it and passes it to the
  // progress view created by the next mode change.
  hud->setProgress(0.25f);
  hud->setMode(PRProgressHUDModeAnnularDeterminate);
  auto round = std::dynamic_pointer_cast<PRRoundProgressView>(hud->indicator());
  ASSERT_TRUE(round);
  EXPECT_TRUE(round->isAnnular());
  EXPECT_FLOAT_EQ(round->progress(), 0.25f);
  // A replaced indicator is taken out of the bezel, so two never show at once.
  EXPECT_EQ(spinner->superview(), nullptr);
  hud->setMode(PRProgressHUDModeDeterminate);
  EXPECT_EQ(hud->indicator(), round);  // kept, still annular
  hud->setMode(PRProgressHUDModeDeterminateHorizontalBar);
  auto bar = std::dynamic_pointer_cast<PRBarProgressView>(hud->indicator());
  ASSERT_TRUE(bar);
  // With a progress view in place, a new value reaches it directly.
  hud->setProgress(0.5f);
  EXPECT_FLOAT_EQ(bar->progress(), 0.5f);
  hud->setMode(PRProgressHUDModeText);
  EXPECT_FALSE(hud->indicator());
  EXPECT_EQ(bar->superview(), nullptr);

  // A spinner is used as the custom view on purpose. Going back to the indeterminate mode then
  // finds an indicator of the right kind and keeps it, even though the HUD didn't create it.
  auto custom = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
  hud->setCustomView(custom);
  hud->setMode(PRProgressHUDModeCustomView);
  EXPECT_EQ(hud->indicator(), custom);
  hud->setMode(PRProgressHUDModeIndeterminate);
  EXPECT_EQ(hud->indicator(), custom);  // already a spinner: kept
  EXPECT_EQ(custom->superview(), hud->bezelView().get());
}

TEST_F(ProgressHUDTest, ContentColourRecoloursOnlyOnChangeAndLeavesProxyColours) {
  auto hud = makeHUD();
  auto spinner = std::static_pointer_cast<UIActivityIndicatorView>(hud->indicator());
  // The default content colour is black at 0.7 opacity, shared by label and spinner.
  EXPECT_TRUE(hud->label()->textColor()->isEqual(*UIColor::colorWithWhite(0, 0.7f)));
  EXPECT_TRUE(spinner->color()->isEqual(*UIColor::colorWithWhite(0, 0.7f)));

  // Red serves as a marker. If the equal colour set next were applied again, it would be
  // overwritten.
  hud->label()->setTextColor(UIColor::redColor());
  hud->setContentColor(UIColor::colorWithWhite(0, 0.7f));  // equal: nothing recoloured
  EXPECT_TRUE(hud->label()->textColor()->isEqual(*UIColor::redColor()));
  hud->setContentColor(UIColor::blueColor());
  EXPECT_TRUE(hud->label()->textColor()->isEqual(*UIColor::blueColor()));
  EXPECT_TRUE(hud->detailsLabel()->textColor()->isEqual(*UIColor::blueColor()));
  EXPECT_TRUE(hud->button()->titleColorForState(UIControlStateNormal)->isEqual(*UIColor::blueColor()));
  EXPECT_TRUE(spinner->color()->isEqual(*UIColor::blueColor()));

  hud->setMode(PRProgressHUDModeDeterminate);
  auto round = std::static_pointer_cast<PRRoundProgressView>(hud->indicator());
  // The round view's background is the content colour at a tenth of its opacity, so it follows a
  // change as well.
  EXPECT_TRUE(round->backgroundTintColor()->isEqual(*UIColor::blueColor()->colorWithAlphaComponent(0.1)));

  // The appearance colour is registered before the HUD is created, so the new spinner picks it up.
  UIAppearance::setColorWhenContainedIn<UIActivityIndicatorView, PRProgressHUD>("color", UIColor::greenColor());
  auto proxied = PRProgressHUD::showHUDAddedTo(host, false);
  auto proxiedSpinner = std::static_pointer_cast<UIActivityIndicatorView>(proxied->indicator());
  proxied->setContentColor(UIColor::redColor());
  // A spinner coloured through the appearance proxy keeps its green when the content colour
  // changes. The old-style setter below goes straight to the spinner and does replace it.
  EXPECT_TRUE(proxiedSpinner->color()->isEqual(*UIColor::greenColor()));
  proxied->setActivityIndicatorColor(UIColor::whiteColor());  // set straight on the spinner
  EXPECT_TRUE(proxiedSpinner->color()->isEqual(*UIColor::whiteColor()));
}

TEST_F(ProgressHUDTest, ConstraintsCentreTheBezelAndStackTheContentWithPaddingOnlyBetweenVisibleViews) {
  auto hud = makeHUD();
  hud->setOffset({0, 40});
  hud->updateConstraintsIfNeeded();
  std::shared_ptr<NSLayoutConstraint> centreY;
  int sides = 0;
  for (auto& c : hud->constraints()) {
    // The loop looks for the one centre Y constraint, which carries the vertical offset as its
    // constant, and counts the constraints of priority 999 that hold the bezel at the four sides.
    // Centring ranks one lower, at 998, so the sides win when both can't be met.
    if (c->firstAttribute() == NSLayoutAttributeCenterY) centreY = c;
    if (c->priority() == 999) ++sides;
  }
  ASSERT_TRUE(centreY);
  EXPECT_DOUBLE_EQ(centreY->constant(), 40);
  EXPECT_EQ(centreY->priority(), 998);
  EXPECT_EQ(sides, 4);

  // Spinner only: spacer | spinner | label | details | button | spacer.
  auto& padding = hud->paddingConstraints();
  ASSERT_EQ(padding.size(), 5u);
  std::vector<double> constants;
  for (auto& c : padding) constants.push_back(c->constant());
  // Six stacked views have five gaps. With one visible view there's nothing to separate, so all of
  // them are 0.
  EXPECT_EQ(constants, (std::vector<double>{0, 0, 0, 0, 0}));

  hud->label()->setText("Processing");
  hud->button()->addAction([](UIControl&) {}, UIControlEventTouchUpInside);
  hud->button()->setTitle("Cancel", UIControlStateNormal);
  // The layout pass recalculates the paddings. The gaps themselves stay, and just their constants
  // change.
  hud->layoutSubviews();
  constants.clear();
  for (auto& c : padding) constants.push_back(c->constant());
  // A gap is 4 when the view below it is visible and another visible one lies above. The label
  // follows the spinner (4), the empty details label gets 0, and the button follows the label (4).
  EXPECT_EQ(constants, (std::vector<double>{0, 4, 0, 4, 0}));

  hud->setMode(PRProgressHUDModeText);
  hud->label()->setText("");
  hud->detailsLabel()->setText("Three of five");
  hud->updateConstraintsIfNeeded();
  // Text mode has no indicator, so five views are left with four gaps.
  ASSERT_EQ(hud->paddingConstraints().size(), 4u);
  constants.clear();
  for (auto& c : hud->paddingConstraints()) constants.push_back(c->constant());
  // The label is empty, which makes the details label the first visible view, with 0 above it. The
  // button after it gets 4.
  EXPECT_EQ(constants, (std::vector<double>{0, 0, 4, 0}));

  hud->setMinSize({100, 100});
  hud->setSquare(true);
  hud->updateConstraintsIfNeeded();
  int minimums = 0;
  for (auto& c : hud->bezelConstraints())
    if (c->priority() == 997) ++minimums;
  // The minimum size and the square rule together give three constraints of priority 997, below
  // those for the sides and the centring.
  EXPECT_EQ(minimums, 3);
  // The counts match only if earlier updates removed their constraints from the bezel. Otherwise
  // the old ones would pile up here.
  EXPECT_EQ(hud->bezelView()->constraints().size(), hud->bezelConstraints().size());
}

TEST_F(ProgressHUDTest, ProgressObjectDrivesProgressWhileShown) {
  auto hud = makeHUD();
  hud->setMode(PRProgressHUDModeDeterminateHorizontalBar);
  auto progress = Progress::progressWithTotalUnitCount(4);
  hud->setProgressObject(progress);
  hud->showAnimated(false);
  progress->setCompletedUnitCount(1);
  // The value is fetched periodically, not pushed, so a little time has to pass: 1 of 4 units
  // gives 0.25, for the HUD and for its bar.
  advance(0.05);
  EXPECT_FLOAT_EQ(hud->progress(), 0.25f);
  EXPECT_FLOAT_EQ(std::static_pointer_cast<PRBarProgressView>(hud->indicator())->progress(), 0.25f);
  // Keeps the HUD in the host after hiding, so it is the finish and not the removal that stops the
  // updates.
  hud->setRemoveFromSuperViewOnHide(false);
  hud->hideAnimated(false);
  // Would give 0.75 if the HUD were still reading the object.
  progress->setCompletedUnitCount(3);
  advance(0.05);
  EXPECT_FLOAT_EQ(hud->progress(), 0.25f);  // the link stopped at the finish
}

TEST_F(ProgressHUDTest, ZoomAnimationScalesTheBezelInAndOut) {
  auto hud = makeHUD();
  hud->setAnimationType(PRProgressHUDAnimationZoom);
  hud->showAnimated(true);
  // Views hold their final values as soon as an animation starts, so the transform can be checked
  // without moving the clock. The same goes for the half scale and the zero alphas after the hide.
  EXPECT_EQ(hud->bezelView()->transform(), CGAffineTransformIdentity);
  // Lets the show animation end before the hide begins.
  advance(0.3);
  hud->hideAnimated(true);
  EXPECT_EQ(hud->bezelView()->transform(), CGAffineTransformMakeScale(0.5, 0.5));
  EXPECT_DOUBLE_EQ(hud->bezelView()->alpha(), 0.0);
  EXPECT_DOUBLE_EQ(hud->backgroundView()->alpha(), 0.0);
  advance(0.31);
  EXPECT_EQ(completions, 1);
}

TEST_F(ProgressHUDTest, BezelMotionEffectsAndOldStyleAccessors) {
  auto hud = makeHUD();
  ASSERT_EQ(hud->bezelView()->motionEffects().size(), 1u);
  auto group = std::dynamic_pointer_cast<UIMotionEffectGroup>(hud->bezelView()->motionEffects()[0]);
  ASSERT_TRUE(group);
  // The group's first effect is the horizontal one. It moves the bezel's centre by up to 10 points
  // against the tilt.
  auto x = std::static_pointer_cast<UIInterpolatingMotionEffect>(group->motionEffects()[0]);
  EXPECT_EQ(x->keyPath(), "center.x");
  EXPECT_DOUBLE_EQ(x->minimumRelativeValue(), -10.0);
  hud->setDefaultMotionEffectsEnabled(false);
  // Switching the effects off also removes those already attached.
  EXPECT_TRUE(hud->bezelView()->motionEffects().empty());

  EXPECT_FALSE(hud->dimBackground());
  hud->setDimBackground(true);
  EXPECT_TRUE(hud->dimBackground());
  hud->setYOffset(12);
  // The old y offset writes into the newer offset point and leaves its x at 0.
  EXPECT_EQ(hud->offset(), (CGPoint{0, 12}));
  hud->setLabelText("Saving");
  EXPECT_EQ(hud->label()->text(), "Saving");
  EXPECT_DOUBLE_EQ(hud->cornerRadius(), 5.0);
}

TEST_F(ProgressHUDTest, BlockExecutionHidesWhenTheBlockEnds) {
  auto hud = makeHUD();
  // Atomic because the block sets it on a thread of the global queue, while the test reads it on
  // the main thread.
  std::atomic<bool> ran{false};
  bool completed = false;
  hud->showAnimatedWhileExecutingBlock(
      false, [&] { ran = true; }, DispatchQueue::global(), [&] { completed = true; });
  EXPECT_TRUE(hud->isTaskInProgress());
  // The block runs on a real thread, which the virtual clock doesn't control. So the main run loop
  // is run in real time, with a limit, until the completion has been called.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed; }, kTestWaitSeconds));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(hud->isTaskInProgress());
  EXPECT_EQ(hud->superview(), nullptr);
}

TEST_F(ProgressHUDTest, FrameFollowsTheSuperviewOnOrientationChange) {
  auto hud = makeHUD();
  host->setBounds({{0, 0}, {844, 390}});
  // The HUD takes over the host's new bounds in response to the orientation change, so the bounds
  // have to be set before it.
  UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  EXPECT_EQ(hud->frame().size, (CGSize{844, 390}));
}
