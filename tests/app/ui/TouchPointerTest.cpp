// Pointers appear, follow and fade per touch; the size rule; the drawing with default colours.
#include <gtest/gtest.h>

#include "app/ui/touch/TPOShowTouchWindow.h"
#include "app/ui/touch/TPOTouchPointView.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UITouch.h"

namespace {
// Sends hand-made touch events to a touch window and looks at the pointer views it keeps among its
// subviews. A touch that begins gets a pointer centred on it, later events move that pointer, and
// an ended or cancelled touch fades it out before it is removed. The same touch object has to be
// sent again in each phase, because its pointer is looked up through it. The drawing test needs no
// window and has a single view draw into a context that records the operations.
class TouchPointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_unique<VirtualClock>();
    UIKitDriver::resetPlatform();
    window = std::make_shared<TPOShowTouchWindow>(CGRect{{0, 0}, {390, 844}});
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // The window is released before the scheduler pass and while the clock still exists, so that
    // work left by its release can run.
    window.reset();
    UIKitScheduler::runOnce();
    clock.reset();
    UIKitDriver::resetPlatform();
  }
  void send(std::vector<std::shared_ptr<UITouch>> touches) {
    UIEvent event;
    event.setTouches(std::move(touches));
    window->sendEvent(&event);
  }
  static std::shared_ptr<UITouch> touchAt(CGPoint p, UITouchPhase phase) {
    auto t = std::make_shared<UITouch>();
    t->setWindowLocation(p);
    t->setPhase(phase);
    return t;
  }
  // These are plain pointers in subview order, valid only while the window holds the views, so the
  // list must be fetched again after a fade.
  std::vector<TPOTouchPointView*> pointers() {
    std::vector<TPOTouchPointView*> out;
    for (auto& v : window->subviews())
      if (auto* p = dynamic_cast<TPOTouchPointView*>(v.get())) out.push_back(p);
    return out;
  }

  std::unique_ptr<VirtualClock> clock;
  std::shared_ptr<TPOShowTouchWindow> window;
};
}  // namespace

TEST_F(TouchPointerTest, TwoFingersGetTwoPointersThatFollowAndFadeSeparately) {
  auto a = touchAt({100, 100}, UITouchPhaseBegan);
  auto b = touchAt({200, 300}, UITouchPhaseBegan);
  send({a, b});
  auto list = pointers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(viewTouchPointer(*a).get(), list[0]);
  // The frame is centred on the touch: 100 - 50 / 2 = 75 on both axes.
  EXPECT_EQ(list[0]->frame(), (CGRect{{75, 75}, {50, 50}}));
  EXPECT_DOUBLE_EQ(list[0]->alpha(), 1.0);
  EXPECT_EQ(list[0]->contentMode(), UIViewContentModeRedraw);

  a->setWindowLocation({140, 120});
  a->setPhase(UITouchPhaseMoved);
  b->setPhase(UITouchPhaseStationary);
  send({a, b});
  EXPECT_EQ(list[0]->frame(), (CGRect{{115, 95}, {50, 50}}));
  EXPECT_EQ(list[1]->frame(), (CGRect{{175, 275}, {50, 50}}));

  a->setPhase(UITouchPhaseEnded);
  send({a, b});
  // The alpha is 0 and the touch has lost its pointer at once, but the view is removed only when
  // the fade has run, within 0.11 s here.
  EXPECT_DOUBLE_EQ(list[0]->alpha(), 0.0);
  EXPECT_EQ(viewTouchPointer(*a), nullptr);
  clock->advanceRunningMain(0.11);
  ASSERT_EQ(pointers().size(), 1u);
  EXPECT_EQ(pointers()[0], viewTouchPointer(*b).get());

  b->setPhase(UITouchPhaseCancelled);
  send({b});
  clock->advanceRunningMain(0.11);
  EXPECT_TRUE(pointers().empty());
}

TEST_F(TouchPointerTest, TooSmallAPointerSizeFallsBackToFifty) {
  window->setPointerSize({8, 60});
  // A width that is too small discards the height too: 8 by 60 becomes 50 by 50, not 50 by 60.
  EXPECT_EQ(window->pointerSize(), (CGSize{50, 50}));
  window->setPointerSize({30, 40});
  EXPECT_EQ(window->pointerSize(), (CGSize{30, 40}));
  auto t = touchAt({50, 50}, UITouchPhaseBegan);
  window->setPointerColor(UIColor::redColor());
  send({t});
  EXPECT_EQ(viewTouchPointer(*t)->frame(), (CGRect{{35, 30}, {30, 40}}));
  EXPECT_TRUE(UIColorEqual(viewTouchPointer(*t)->pointerColor(), UIColor::redColor()));
  t->setPhase(UITouchPhaseEnded);
  send({t});
}

TEST_F(TouchPointerTest, DefaultPointerIsALightBlueDiscWithAWhiteRingAndAFaintShadow) {
  TPOTouchPointView view(CGRect{{0, 0}, {50, 50}});
  CGContext context({50, 50});
  // The view draws into the current context, so the recording one must be pushed first and popped
  // afterwards.
  UIGraphicsPushContext(&context);
  view.drawRect(view.bounds());
  UIGraphicsPopContext();
  auto& ops = context.operations();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, "fill");
  // The disc is inset by 5 points on each side, 50 - 2 * 5 = 40, and is filled before the ring is
  // stroked over it.
  EXPECT_EQ(ops[0].path[0].rect, (CGRect{{5, 5}, {40, 40}}));
  EXPECT_TRUE(ops[0].fillColor->isEqual(*UIColor::colorWithRed(0.0, 0.734, 1.0, 0.694)));
  EXPECT_EQ(ops[1].kind, "stroke");
  EXPECT_DOUBLE_EQ(ops[1].lineWidth, 3.0);
  EXPECT_TRUE(ops[1].strokeColor->isEqual(*UIColor::whiteColor()));
  EXPECT_DOUBLE_EQ(ops[1].shadowBlur, 4);
  EXPECT_EQ(ops[1].shadowOffset, (CGSize{0.1, -0.1}));
  EXPECT_TRUE(ops[1].shadowColor->isEqual(*UIColor::colorWithWhite(0, 0.2)));
}
