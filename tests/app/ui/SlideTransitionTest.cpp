// The default slide, the percent-driven scrub with its finish and rewind, and the pan-driven slide,
// against a small container that plays the transition context.
#include <gtest/gtest.h>

#include "app/ui/slide/SLSlidingAnimationController.h"
#include "app/ui/slide/SLSlidingInteractiveTransition.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerContextTransitioning.h"

namespace {
// Runs slides against a container that is both the host and the transition context, so one object
// starts a move and hears its outcome. Anchoring right or resetting sets the operation and hands
// the container to the animation controller, or to the interactive transition when interactiveMove
// is set. The frames and controllers the context reports depend on that operation, and
// completeTransition turns it into the new resting position. Completions arrive as the virtual
// clock is advanced, so the tests move the clock before they expect one.
constexpr CGRect kCentred{{0, 0}, {390, 844}};
// The top view keeps its full size and only shifts: the 273 points between the two frames are the
// full width that the pan test expects.
constexpr CGRect kAnchoredRight{{273, 0}, {390, 844}};

// Slides the top view right (menu open) or back, as the sliding container does.
class FakeSlidingContainer : public UIViewControllerContextTransitioning, public SLSlidingTransitionHost {
 public:
  FakeSlidingContainer() {
    container = std::make_shared<UIView>(kCentred);
    top->view()->setFrame(kCentred);
    container->addSubview(top->view());
    // The controller answers 0.25 s when the setting is 0, so the scrub and rewind times below are
    // fractions of a quarter of a second.
    animation->setDefaultTransitionDuration(0);
    interactive->setAnimationController(animation);
  }

  // Host.
  std::shared_ptr<UIView> slidingContainerView() override { return container; }
  SLViewControllerTopViewPosition currentTopViewPosition() const override { return position; }
  // Operation 2 takes the top view from centred to anchored right, and operation 4 takes it back.
  // The animated flag is not looked at.
  void anchorTopViewToRightAnimated(bool) override { start(2); }
  void anchorTopViewToLeftAnimated(bool) override { calls.push_back("anchorLeft"); }
  void resetTopViewAnimated(bool) override { start(4); }

  // Context.
  std::shared_ptr<UIView> containerView() override { return container; }
  bool isAnimated() const override { return true; }
  bool isInteractive() const override { return interactiveMove; }
  bool transitionWasCancelled() const override { return cancelled; }
  long presentationStyle() const override { return 4; }
  void updateInteractiveTransition(double p) override { reported.push_back(p); }
  void finishInteractiveTransition() override { cancelled = false; }
  // Finishing and cancelling only set this flag. The resting position is chosen later, in
  // completeTransition.
  void cancelInteractiveTransition() override { cancelled = true; }
  // The position follows from the operation and the cancelled flag, not from the argument, which
  // is only recorded. Operation 2 with cancelled set rests centred, without it anchored right.
  // Both are cleared last, because the choice reads them and the next slide must not inherit a
  // cancel.
  void completeTransition(bool finished) override {
    completions.push_back(finished);
    if (operation == 2)
      position = cancelled ? SLViewControllerTopViewPositionCentered : SLViewControllerTopViewPositionAnchoredRight;
    if (operation == 4)
      position = cancelled ? SLViewControllerTopViewPositionAnchoredRight : SLViewControllerTopViewPositionCentered;
    operation = 0;
    cancelled = false;
  }
  std::shared_ptr<UIViewController> viewControllerForKey(const std::string& key) override {
    if (key == SLTransitionContextTopViewControllerKey) return top;
    // Opening uncovers the under controller, so that is where the move leads; on a reset the top
    // controller itself comes back.
    if (key == UITransitionContextToViewControllerKey) return operation == 2 ? under : top;
    return nullptr;
  }
  std::shared_ptr<UIView> viewForKey(const std::string&) override { return nullptr; }
  CGRect initialFrameForViewController(const UIViewController* vc) override {
    if (vc != top.get()) return CGRectZero;
    return operation == 2 ? kCentred : kAnchoredRight;
  }
  // The under controller has a final frame only while the menu opens. On a reset it gets
  // CGRectZero, as a controller that is not part of the move does.
  CGRect finalFrameForViewController(const UIViewController* vc) override {
    if (vc == top.get()) return operation == 2 ? kAnchoredRight : kCentred;
    if (vc == under.get() && operation == 2) return kCentred;
    return CGRectZero;
  }

  void start(long op) {
    // The operation must be set before either controller is started, since the keys and frames
    // they ask the context for are derived from it.
    operation = op;
    if (interactiveMove) interactive->startInteractiveTransition(this);
    else animation->animateTransition(this);
  }

  std::shared_ptr<UIView> container;
  std::shared_ptr<UIViewController> top = std::make_shared<UIViewController>();
  std::shared_ptr<UIViewController> under = std::make_shared<UIViewController>();
  std::shared_ptr<SLSlidingAnimationController> animation = std::make_shared<SLSlidingAnimationController>();
  // This is built from the host while container is still null and position is not yet initialised,
  // so its constructor must not query the host.
  std::shared_ptr<SLSlidingInteractiveTransition> interactive = std::make_shared<SLSlidingInteractiveTransition>(this);
  SLViewControllerTopViewPosition position = SLViewControllerTopViewPositionCentered;
  long operation = 0;
  bool interactiveMove = false;
  bool cancelled = false;
  std::vector<double> reported;
  std::vector<bool> completions;
  std::vector<std::string> calls;
};

class SlideTransitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver is given a plain pointer to the clock, so the clock has to be created first.
    clock = std::make_unique<VirtualClock>();
    UIKitDriver::resetPlatform();
    driver = std::make_unique<UIKitDriver>(clock.get());
    host = std::make_shared<FakeSlidingContainer>();
  }
  void TearDown() override {
    // Settling needs the clock, so it comes before the clock is released. The host goes before the
    // last scheduler pass, so that work queued by its release can still run.
    driver->settle();
    host.reset();
    UIKitScheduler::runOnce();
    clock.reset();
    UIKitDriver::resetPlatform();
  }
  void advance(double s) { clock->advanceRunningMain(s); }

  // Feeds a one-finger pan through the points, 1/60 s apart, into the recognizer.
  void panThrough(UIPanGestureRecognizer& pan, const std::vector<CGPoint>& points) {
    auto touch = std::make_shared<UITouch>();
    touch->setView(host->container.get());
    // Only the touch's timestamps move forward; the clock itself stands still during the pan. Five
    // points therefore span 4/60 s of touch time and no scheduler time.
    double t = UIKitScheduler::now();
    touch->setWindowLocation(points[0]);
    touch->setTimestamp(t);
    touch->setPhase(UITouchPhaseBegan);
    pan.touchesBegan(touch.get());
    for (size_t i = 1; i < points.size(); ++i) {
      touch->setWindowLocation(points[i]);
      touch->setTimestamp(t + static_cast<double>(i) / 60.0);
      touch->setPhase(UITouchPhaseMoved);
      pan.touchesMoved(touch.get());
    }
    // The end keeps the location and time of the last move, so the direction of the final step is
    // what the recognizer sees at release.
    touch->setPhase(UITouchPhaseEnded);
    pan.touchesEnded(touch.get());
  }

  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<UIKitDriver> driver;
  std::shared_ptr<FakeSlidingContainer> host;
};
}  // namespace

TEST_F(SlideTransitionTest, DefaultSlideTakesItsDurationAndPutsTheUncoveredViewBelowTheTop) {
  for (double setting : {0.0, 0.5}) {
    // A fresh container is needed for each setting, because a completed slide leaves the top view
    // anchored and the under view inserted.
    host = std::make_shared<FakeSlidingContainer>();
    host->animation->setDefaultTransitionDuration(setting);
    double expected = setting == 0 ? 0.25 : 0.5;
    EXPECT_DOUBLE_EQ(host->animation->transitionDuration(host.get()), expected);
    int alongside = 0, coordinated = 0;
    host->animation->setCoordinatorAnimations([&](UIViewControllerTransitionCoordinatorContext*) { ++alongside; });
    host->animation->setCoordinatorCompletion([&](UIViewControllerTransitionCoordinatorContext*) { ++coordinated; });
    host->anchorTopViewToRightAnimated(true);
    ASSERT_EQ(host->container->subviews().size(), 2u);
    EXPECT_EQ(host->container->subviews()[0], host->under->view());
    EXPECT_EQ(host->under->view()->frame(), kCentred);
    // The view already has its final frame when the call returns, although the completion is still
    // a whole duration away.
    EXPECT_EQ(host->top->view()->frame(), kAnchoredRight);
    EXPECT_EQ(alongside, 1);
    // The two steps bracket the duration: for 0.25 s nothing has completed at 0.24 s, and the
    // slide has completed at 0.26 s.
    advance(expected - 0.01);
    EXPECT_TRUE(host->completions.empty());
    advance(0.02);
    EXPECT_EQ(host->completions, (std::vector<bool>{true}));
    EXPECT_EQ(coordinated, 1);
    EXPECT_EQ(host->position, SLViewControllerTopViewPositionAnchoredRight);
  }
}

TEST_F(SlideTransitionTest, ScrubbingClampsThePercentageAndPausesTheContainer) {
  host->interactiveMove = true;
  host->anchorTopViewToRightAnimated(true);
  auto& t = *host->interactive;
  EXPECT_TRUE(t.isActive());
  CALayer* layer = host->container->layer();
  // Speed 0 freezes the layer's time, and timeOffset then picks the moment shown: a percentage of
  // 1.0 gives 1.0 * 0.25 = 0.25 s.
  EXPECT_EQ(layer->speed(), 0);
  advance(0.5);  // the slide is committed paused at its start
  EXPECT_TRUE(host->completions.empty());
  t.updateInteractiveTransition(1.5);
  EXPECT_DOUBLE_EQ(t.percentComplete(), 1.0);
  EXPECT_DOUBLE_EQ(layer->timeOffset(), 0.25);
  t.updateInteractiveTransition(-0.3);
  EXPECT_DOUBLE_EQ(t.percentComplete(), 0.0);
  // Three updates give four reports, since a 0 had already been reported before the first of them.
  // The 0.4 itself is not among the reports.
  t.updateInteractiveTransition(0.4);
  // The context hears the value held before each update.
  EXPECT_EQ(host->reported, (std::vector<double>{0, 0, 1, 0}));
  advance(1.0);
  EXPECT_TRUE(host->completions.empty());  // paused

  t.finishInteractiveTransition();
  EXPECT_FALSE(t.isActive());
  // At 0.4 there is 0.6 * 0.25 = 0.15 s of the slide left, so it is unfinished after 0.14 s and
  // complete after 0.16 s.
  advance(0.14);
  EXPECT_TRUE(host->completions.empty());
  advance(0.02);
  EXPECT_EQ(host->completions, (std::vector<bool>{true}));
  EXPECT_EQ(host->top->view()->frame(), kAnchoredRight);
  EXPECT_EQ(host->position, SLViewControllerTopViewPositionAnchoredRight);
  t.updateInteractiveTransition(0.5);  // inactive: ignored
  EXPECT_EQ(host->reported.size(), 4u);
}

TEST_F(SlideTransitionTest, CancellingRewindsFrameByFrameAndReturnsTheTopView) {
  host->interactiveMove = true;
  host->anchorTopViewToRightAnimated(true);
  auto& t = *host->interactive;
  t.updateInteractiveTransition(0.5);
  t.cancelInteractiveTransition();
  CALayer* layer = host->container->layer();
  advance(1.0 / 60);
  EXPECT_TRUE(t.isActive());
  // One frame takes (1/60) / 0.25, about 0.067, off the percentage, leaving about 0.433. The
  // layer's offset follows at about 0.108 s.
  EXPECT_NEAR(t.percentComplete(), 0.5 - (1.0 / 60) / 0.25, 1e-9);
  EXPECT_NEAR(layer->timeOffset(), 0.25 * t.percentComplete(), 1e-9);
  // Rewinding from 0.5 takes 0.125 s, so 0.2 s is enough to reach zero and give the layer its
  // normal speed back.
  advance(0.2);
  EXPECT_FALSE(t.isActive());
  EXPECT_DOUBLE_EQ(t.percentComplete(), 0);
  EXPECT_EQ(layer->speed(), 1);
  // The completion is checked only after a little more time, once the layer is running again.
  advance(0.01);
  ASSERT_EQ(host->completions.size(), 1u);
  EXPECT_EQ(host->top->view()->frame(), kCentred);
  EXPECT_EQ(host->position, SLViewControllerTopViewPositionCentered);
}

TEST_F(SlideTransitionTest, APanFinishesWithTheSlidesDirectionAndCancelsAgainstIt) {
  host->interactiveMove = true;
  int interactionEnded = 0;
  auto pan = std::make_shared<UIPanGestureRecognizer>([&](UIGestureRecognizer& g) {
    host->interactive->updateTopViewHorizontalCenterWithRecognizer(static_cast<UIPanGestureRecognizer*>(&g));
  });
  host->container->addGestureRecognizer(pan);
  host->interactive->setCoordinatorInteractionEnded(
      [&](UIViewControllerTransitionCoordinatorContext*) { ++interactionEnded; });

  // Right, then back left at the end: against the opening slide.
  panThrough(*pan, {{10, 100}, {40, 100}, {80, 100}, {120, 100}, {100, 100}});
  EXPECT_TRUE(host->interactive->positiveLeftToRight());
  EXPECT_DOUBLE_EQ(host->interactive->fullWidth(), 273);
  // The interaction ends with the touch, before the clock has moved to let the rewind run.
  EXPECT_EQ(interactionEnded, 1);
  advance(0.5);
  ASSERT_EQ(host->completions.size(), 1u);
  EXPECT_EQ(host->position, SLViewControllerTopViewPositionCentered);
  EXPECT_EQ(host->top->view()->frame(), kCentred);

  // Right all the way: the menu opens.
  panThrough(*pan, {{10, 100}, {40, 100}, {80, 100}, {120, 100}});
  advance(0.5);
  ASSERT_EQ(host->completions.size(), 2u);
  EXPECT_EQ(host->position, SLViewControllerTopViewPositionAnchoredRight);
  EXPECT_EQ(host->top->view()->frame(), kAnchoredRight);

  // From anchored right a pan resets; moving left matches that slide.
  panThrough(*pan, {{300, 100}, {280, 100}, {240, 100}, {200, 100}});
  // This flag tells the way the slide goes: a reset takes the top view from 273 back to 0, so
  // leftward movement counts as progress.
  EXPECT_FALSE(host->interactive->positiveLeftToRight());
  advance(0.5);
  EXPECT_EQ(host->position, SLViewControllerTopViewPositionCentered);
}
