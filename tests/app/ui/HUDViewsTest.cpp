// Drawing of the round and bar indicators, the background styles and the rounded button.
#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/hud/PRBackgroundView.h"
#include "app/ui/hud/PRBarProgressView.h"
#include "app/ui/hud/PRProgressHUDRoundedButton.h"
#include "app/ui/hud/PRRoundProgressView.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIKitDriver.h"

namespace {
// Records what drawRect draws by making a local CGContext current for the length of the call. Push
// and pop must stay paired, because the context dies on return. The operations come back by value,
// so callers can keep them.
std::vector<CGDrawingOperation> draw(UIView& view, CGRect rect) {
  CGContext context(rect.size);
  UIGraphicsPushContext(&context);
  view.drawRect(rect);
  UIGraphicsPopContext();
  return context.operations();
}

// The end angle of the arc of an operation's path (the last arc).
const CGPathElement* lastArc(const CGDrawingOperation& op) {
  // The result points into op.path, so it is valid only while that operation lives: assigning a
  // new draw() result to the same vector leaves it dangling, and the arc must be looked up again.
  // Null means the path holds no arc.
  const CGPathElement* found = nullptr;
  for (auto& e : op.path)
    if (e.kind == CGPathElement::Kind::Arc) found = &e;
  return found;
}

class HUDViewsTest : public ::testing::Test {
 protected:
  // Platform state is shared by the whole process, so it is reset on both sides of each test.
  void SetUp() override { UIKitDriver::resetPlatform(); }
  void TearDown() override { UIKitDriver::resetPlatform(); }
};
}  // namespace

TEST_F(HUDViewsTest, RoundViewDrawsAPieFromTwelveOClockOrARing) {
  PRRoundProgressView pie;
  EXPECT_EQ(pie.frame().size, (CGSize{37, 37}));
  EXPECT_FALSE(pie.isOpaque());
  auto ops = draw(pie, pie.bounds());
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, "stroke");
  EXPECT_EQ(ops[0].path[0].kind, CGPathElement::Kind::Ellipse);
  // The circle is inset by half its line width of 2: origin 1, and 37 - 2 = 35 across.
  EXPECT_EQ(ops[0].path[0].rect, (CGRect{{1, 1}, {35, 35}}));
  EXPECT_DOUBLE_EQ(ops[0].lineWidth, 2.0);
  const CGPathElement* arc = lastArc(ops[1]);
  ASSERT_TRUE(arc);
  EXPECT_EQ(ops[1].blendMode, kCGBlendModeCopy);
  EXPECT_DOUBLE_EQ(ops[1].lineWidth, 4.0);
  // Half the view's width less half the line width of 4, 18.5 - 2 = 16.5, so the stroke's outer
  // edge just reaches the view's edge and its inner edge is 14.5 from the centre.
  EXPECT_DOUBLE_EQ(arc->radius, 37.0 / 2 - 2);
  // This is -pi/2 computed from pi in single precision; the double-precision value would fail the
  // exact comparison.
  EXPECT_DOUBLE_EQ(arc->startAngle, -1.5707963705062866);
  EXPECT_DOUBLE_EQ(arc->endAngle, arc->startAngle);  // progress 0: an empty arc
  EXPECT_TRUE(arc->clockwise);

  pie.setProgress(1.0f);
  ops = draw(pie, pie.bounds());
  // Looked up again, since the assignment to ops replaced the path that arc pointed into.
  arc = lastArc(ops[1]);
  EXPECT_DOUBLE_EQ(arc->endAngle, 4.71238911151886);  // the circle closes

  PRRoundProgressView ring;
  ring.setAnnular(true);
  ring.setProgress(0.25f);
  ops = draw(ring, ring.bounds());
  ASSERT_EQ(ops.size(), 2u);
  // 0.1f widened to double differs from 0.1, so the expected white level and alpha go through the
  // same rounding.
  EXPECT_TRUE(ops[0].strokeColor->isEqual(*UIColor::colorWithWhite(1, static_cast<double>(0.1f))));
  EXPECT_DOUBLE_EQ(lastArc(ops[0])->endAngle, 4.71238911151886);
  EXPECT_EQ(ops[0].lineCap, kCGLineCapButt);
  EXPECT_EQ(ops[1].lineCap, kCGLineCapRound);
  EXPECT_DOUBLE_EQ(lastArc(ops[1])->radius, 17.5);
  // A quarter of the turn from twelve o'clock ends at three o'clock: -pi/2 + 0.25 * 2pi = 0, up to
  // float rounding.
  EXPECT_NEAR(lastArc(ops[1])->endAngle, 0, 1e-6);
}

TEST_F(HUDViewsTest, RoundViewRedisplaysOnlyOnRealChanges) {
  PRRoundProgressView view;
  // Requests are counted from here, so those made during construction do not matter.
  int before = view.layer()->displayRequests();
  view.setProgress(0.0f);
  view.setProgressTintColor(UIColor::colorWithWhite(1, 1));
  view.setAnnular(true);
  EXPECT_EQ(view.layer()->displayRequests(), before);
  view.setProgress(0.5f);
  view.setBackgroundTintColor(UIColor::redColor());
  // Two changes give two requests; they are counted one by one, not merged.
  EXPECT_EQ(view.layer()->displayRequests(), before + 2);
}

TEST_F(HUDViewsTest, BarFillsTheMiddleOrPartOfACapByProgress) {
  PRBarProgressView bar;
  CGRect rect{{0, 0}, {120, 10}};
  EXPECT_EQ(bar.intrinsicContentSize(), (CGSize{120, 10}));

  auto ops = draw(bar, rect);
  ASSERT_EQ(ops.size(), 1u);  // progress 0: the outline only
  EXPECT_EQ(ops[0].kind, "fillStroke");
  EXPECT_EQ(ops[0].path[1].kind, CGPathElement::Kind::ArcToPoint);
  // The corner radius of the outline is half the height less 2: 10 / 2 - 2 = 3.
  EXPECT_DOUBLE_EQ(ops[0].path[1].radius, 3);

  // On a bar 120 wide the fill's caps have radius 1 and the straight part runs from x = 5 to 115.
  // 0.5 gives 60, inside it; 0.96 gives 115.2, inside the right cap; 0.99 gives 118.8, past the
  // cap; 0.02 gives 2.4, where only the left cap is drawn and the path ends at 5. Each path is an
  // upper half followed by a lower half, each starting with a MoveTo.
  struct Case {
    float progress;
    std::vector<CGPathElement::Kind> kinds;
    double lastX;
    double angle;  // the right-cap arc's end angle in the top half, when there is one
  } cases[] = {
      {0.5f,
       {CGPathElement::Kind::MoveTo, CGPathElement::Kind::ArcToPoint, CGPathElement::Kind::LineTo,
        CGPathElement::Kind::LineTo, CGPathElement::Kind::MoveTo, CGPathElement::Kind::ArcToPoint,
        CGPathElement::Kind::LineTo, CGPathElement::Kind::LineTo},
       60,
       0},
      {0.96f,
       {CGPathElement::Kind::MoveTo, CGPathElement::Kind::ArcToPoint, CGPathElement::Kind::LineTo,
        CGPathElement::Kind::Arc, CGPathElement::Kind::LineTo, CGPathElement::Kind::MoveTo,
        CGPathElement::Kind::ArcToPoint, CGPathElement::Kind::LineTo, CGPathElement::Kind::Arc,
        CGPathElement::Kind::LineTo},
       120 * static_cast<double>(0.96f),
       -std::acos((120 * static_cast<double>(0.96f) - 115) / 1)},
      {0.99f,
       {CGPathElement::Kind::MoveTo, CGPathElement::Kind::ArcToPoint, CGPathElement::Kind::LineTo,
        CGPathElement::Kind::Arc, CGPathElement::Kind::LineTo, CGPathElement::Kind::MoveTo,
        CGPathElement::Kind::ArcToPoint, CGPathElement::Kind::LineTo, CGPathElement::Kind::Arc,
        CGPathElement::Kind::LineTo},
       120 * static_cast<double>(0.99f),
       0},
      {0.02f,
       {CGPathElement::Kind::MoveTo, CGPathElement::Kind::ArcToPoint, CGPathElement::Kind::LineTo,
        CGPathElement::Kind::MoveTo, CGPathElement::Kind::ArcToPoint, CGPathElement::Kind::LineTo},
       5,
       0},
  };
  for (auto& c : cases) {
    bar.setProgress(c.progress);
    ops = draw(bar, rect);
    ASSERT_EQ(ops.size(), 2u) << c.progress;
    EXPECT_EQ(ops[1].kind, "fill");
    std::vector<CGPathElement::Kind> kinds;
    for (auto& e : ops[1].path) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds) << c.progress;
    auto& last = ops[1].path.back();
    EXPECT_NEAR(last.points[0].x, c.lastX, 1e-9) << c.progress;
    if (c.progress > 0.9f) {
      // Element 3 is the upper half's right-cap arc, centred at x = 115. For 115.2 its end angle
      // is -acos(0.2). For 118.8 the ratio would be 3.8, whose acos is NaN, so the expected angle
      // is 0.
      const CGPathElement& arc = ops[1].path[3];
      EXPECT_DOUBLE_EQ(arc.points[0].x, 115);
      EXPECT_NEAR(arc.endAngle, c.angle, 1e-9) << c.progress;
      EXPECT_FALSE(std::isnan(arc.endAngle));
    }
  }
}

TEST_F(HUDViewsTest, BarRedrawsForColoursButNotForTheLineColour) {
  PRBarProgressView bar;
  int before = bar.layer()->displayRequests();
  bar.setLineColor(UIColor::redColor());
  bar.setProgressColor(UIColor::whiteColor());
  EXPECT_EQ(bar.layer()->displayRequests(), before);
  bar.setProgressRemainingColor(UIColor::redColor());
  EXPECT_EQ(bar.layer()->displayRequests(), before + 1);
  // draw() calls drawRect directly, so it needs no pending display request.
  EXPECT_TRUE(draw(bar, {{0, 0}, {120, 10}})[0].strokeColor->isEqual(*UIColor::redColor()));
}

TEST_F(HUDViewsTest, BackgroundSwitchesBetweenBlurAndSolidColour) {
  PRBackgroundView view(CGRect{{0, 0}, {100, 50}});
  ASSERT_TRUE(view.effectView());
  EXPECT_EQ(view.subviews().size(), 1u);
  EXPECT_EQ(view.effectView()->frame(), view.bounds());
  // 18 is flexible width (2) plus flexible height (16), so the effect view keeps filling its
  // parent when that is resized.
  EXPECT_EQ(view.effectView()->autoresizingMask(), 18u);
  EXPECT_TRUE(view.clipsToBounds());
  EXPECT_FALSE(view.layer()->allowsGroupOpacity());
  EXPECT_TRUE(view.backgroundColor()->isEqual(*UIColor::colorWithWhite(0.8f, 0.6f)));

  view.setBlurEffectStyle(UIBlurEffectStyleDark);
  // A new blur style must not leave the earlier effect view stacked underneath.
  EXPECT_EQ(view.subviews().size(), 1u);
  EXPECT_EQ(std::static_pointer_cast<UIBlurEffect>(view.effectView()->effect())->style(), UIBlurEffectStyleDark);

  view.setStyle(PRProgressHUDBackgroundStyleSolidColor);
  EXPECT_FALSE(view.effectView());
  EXPECT_TRUE(view.subviews().empty());

  auto same = UIColor::colorWithWhite(0.8f, 0.6f);
  // Painting the background red directly makes the next call observable: setColor compares with
  // the colour it was last given, not with the background, so red survives an equal colour.
  view.setBackgroundColor(UIColor::redColor());
  view.setColor(same);  // equal to the current colour: nothing happens
  EXPECT_TRUE(view.backgroundColor()->isEqual(*UIColor::redColor()));
  view.setColor(UIColor::blueColor());
  EXPECT_TRUE(view.backgroundColor()->isEqual(*UIColor::blueColor()));
}

TEST_F(HUDViewsTest, RoundedButtonTakesRoomOnlyWithAnActionAndFollowsItsTitleColour) {
  auto button = PRProgressHUDRoundedButton::buttonWithType(0);
  button->setTitle("Cancel", UIControlStateNormal);
  EXPECT_EQ(button->intrinsicContentSize(), (CGSize{0, 0}));
  button->addAction([](UIControl&) {}, UIControlEventTouchUpInside);
  // The qualified call bypasses the override and gives the plain button's size, to which the
  // override adds 20 in width only.
  CGSize plain = button->UIButton::intrinsicContentSize();
  EXPECT_EQ(button->intrinsicContentSize(), (CGSize{plain.width + 20, plain.height}));
  EXPECT_DOUBLE_EQ(button->layer()->borderWidth(), 1.0);

  button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
  EXPECT_TRUE(button->layer()->borderColor()->isEqual(*UIColor::redColor()));
  EXPECT_TRUE(button->backgroundColor()->isEqual(*UIColor::clearColor()));
  button->setHighlighted(true);
  // The highlight is the title colour at a tenth of its opacity, so it follows setTitleColor just
  // as the border does.
  EXPECT_TRUE(button->backgroundColor()->isEqual(*UIColor::redColor()->colorWithAlphaComponent(0.1)));

  button->setFrame({{0, 0}, {80, 31}});
  button->layoutSubviews();
  // Half of the height 31 is 15.5, and the radius comes out as the whole number above it.
  EXPECT_DOUBLE_EQ(button->layer()->cornerRadius(), 16);
}
