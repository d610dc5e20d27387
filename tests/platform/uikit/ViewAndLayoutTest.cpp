// View geometry across transforms, constraints and their installation, the visual format.
#include "UIKitTestSupport.h"
#include "platform/uikit/NSLayoutAnchor.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIAppearance.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UILayoutGuide.h"
#include "platform/uikit/UIView.h"

// Checks view geometry, layout constraints and the passes that apply them. The geometry and
// constraint tests work on bare views and read results at once, without a window. The later tests
// use the shared fixture, since deferred passes, safe areas and appearance colours are checked on
// views that are on screen, and they settle the driver before reading. Expected numbers are worked
// out from the frames given in each test, so changing a frame means working them out again.
TEST(ViewGeometry, ConvertRectAcrossOffsetsScalesAndBoundsOrigins) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 400, 400));
  auto a = std::make_shared<UIView>(CGRectMake(100, 50, 100, 100));
  auto b = std::make_shared<UIView>(CGRectMake(10, 10, 20, 20));
  root->addSubview(a);
  a->addSubview(b);
  // Origins add up: 100 + 10 across and 50 + 10 down.
  EXPECT_EQ(b->convertRectToView(b->bounds(), root.get()), CGRectMake(110, 60, 20, 20));
  // A bounds origin is subtracted from the children's positions, so y becomes 50 + 10 - 30 = 30
  // while x stays 110.
  a->setBounds(CGRectMake(0, 30, 100, 100));  // scrolled by 30
  EXPECT_EQ(b->convertPointToView({0, 0}, root.get()), CGPointMake(110, 30));
  a->setBounds(CGRectMake(0, 0, 100, 100));
  a->setTransform(CGAffineTransformMakeScale(2, 2));  // about its centre (150, 100)
  EXPECT_EQ(a->frame(), CGRectMake(50, 0, 200, 200));
  // Offsets inside the scaled view double as well: 50 + 2 * 10 = 70 and 0 + 2 * 10 = 20, with the
  // size going from 20 to 40. The next check runs the same conversion backwards.
  EXPECT_EQ(b->convertRectToView(b->bounds(), root.get()), CGRectMake(70, 20, 40, 40));
  EXPECT_EQ(root->convertRectToView(CGRectMake(70, 20, 40, 40), b.get()), CGRectMake(0, 0, 20, 20));
  EXPECT_EQ(root->hitTest({80, 30}, nullptr), b.get());
  // A view with interaction off is passed over, so the same point now falls to its superview.
  b->setUserInteractionEnabled(false);
  EXPECT_EQ(root->hitTest({80, 30}, nullptr), a.get());
}

TEST(ViewGeometry, AutoresizingFollowsTheSuperviewsSize) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto fill = std::make_shared<UIView>(CGRectMake(10, 10, 80, 80));
  // Width and height take up the whole change and the margins stay at 10: 200 - 20 = 180 and 150 -
  // 20 = 130.
  fill->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  auto pinned = std::make_shared<UIView>(CGRectMake(90, 0, 10, 10));
  // Just the left margin stretches, so the 100 extra points move the view from x = 90 to 190 and
  // its size stays.
  pinned->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
  root->addSubview(fill);
  root->addSubview(pinned);
  root->setFrame(CGRectMake(0, 0, 200, 150));
  EXPECT_EQ(fill->frame(), CGRectMake(10, 10, 180, 130));
  EXPECT_EQ(pinned->frame(), CGRectMake(190, 0, 10, 10));
}

TEST(Constraints, ActivationInstallsOnTheClosestCommonAncestor) {
  auto root = std::make_shared<UIView>();
  auto box = std::make_shared<UIView>();
  auto a = std::make_shared<UIView>();
  auto b = std::make_shared<UIView>();
  root->addSubview(box);
  box->addSubview(a);
  box->addSubview(b);
  // Both items are children of box, which makes box, not root, the closest common ancestor.
  auto c = a->topAnchor()->constraintEqualToAnchorConstant(b->bottomAnchor(), 8);
  c->setActive(true);
  EXPECT_EQ(c->installedOn(), box.get());
  EXPECT_EQ(c->firstAttribute(), NSLayoutAttributeTop);
  EXPECT_EQ(c->secondAttribute(), NSLayoutAttributeBottom);
  // A constant size involves a single item, so the constraint sits on that view itself.
  auto w = a->widthAnchor()->constraintEqualToConstant(40);
  w->setActive(true);
  EXPECT_EQ(w->installedOn(), a.get());
  EXPECT_EQ(w->secondItem(), nullptr);
  // The guide belongs to root, so the search for a common ancestor has to climb past box.
  auto safe = a->leadingAnchor()->constraintEqualToAnchor(root->safeAreaLayoutGuide()->leadingAnchor());
  safe->setActive(true);
  EXPECT_EQ(safe->installedOn(), root.get());

  // Priorities may not cross "required" once installed.
  EXPECT_THROW(c->setPriority(750), Exception);
  c->setActive(false);
  c->setPriority(750);
  EXPECT_FALSE(c->isActive());

  // Unrelated hierarchies cannot be tied together.
  auto stranger = std::make_shared<UIView>();
  EXPECT_THROW(stranger->topAnchor()->constraintEqualToAnchor(a->topAnchor())->setActive(true), Exception);

  // A view that leaves takes the constraints that tie it to the rest with it.
  a->removeFromSuperview();
  EXPECT_FALSE(safe->isActive());
  EXPECT_TRUE(w->isActive());  // its own size constraint stays on it
  // Drops the last owner of the view. The constraint does not keep its items alive, so its first
  // item then reads as null.
  a.reset();
  EXPECT_EQ(w->firstItem(), nullptr);  // the constraint outlives the view safely
}

TEST(Constraints, VisualFormatWithMetricsRelationsAndPriorities) {
  auto hud = std::make_shared<UIView>();
  auto bezel = std::make_shared<UIView>();
  hud->addSubview(bezel);
  // The bars stand for the superview, which is found through bezel, so bezel must already be added
  // to hud. With no prefix the format is horizontal.
  auto cs = NSLayoutConstraint::constraintsWithVisualFormat("|-(>=margin)-[bezel]-(>=margin)-|", 0, {{"margin", 20.0}},
                                                            {{"bezel", bezel.get()}});
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0]->firstItem(), bezel.get());
  EXPECT_EQ(cs[0]->firstAttribute(), NSLayoutAttributeLeading);
  EXPECT_EQ(cs[0]->relation(), NSLayoutRelationGreaterThanOrEqual);
  EXPECT_EQ(cs[0]->secondItem(), hud.get());
  EXPECT_EQ(cs[0]->constant(), 20);
  // The trailing side puts the superview first, which keeps the constant at a positive 20.
  EXPECT_EQ(cs[1]->firstItem(), hud.get());  // superview.trailing >= bezel.trailing + 20
  EXPECT_EQ(cs[1]->firstAttribute(), NSLayoutAttributeTrailing);
  EXPECT_EQ(cs[1]->secondItem(), bezel.get());
  EXPECT_EQ(cs[1]->constant(), 20);

  auto other = std::make_shared<UIView>();
  hud->addSubview(other);
  // A view's own size comes before its link to what precedes it: bezel height 44, bezel top at 0,
  // other height at least 20 with priority 750, then the gap between the two. There is no closing
  // bar, so nothing pins the bottom and the total is four.
  auto v = NSLayoutConstraint::constraintsWithVisualFormat("V:|[bezel(44)]-[other(>=20@750)]", 0, {},
                                                           {{"bezel", bezel.get()}, {"other", other.get()}});
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0]->firstAttribute(), NSLayoutAttributeHeight);
  EXPECT_EQ(v[0]->constant(), 44);
  EXPECT_EQ(v[1]->firstAttribute(), NSLayoutAttributeTop);
  EXPECT_EQ(v[1]->constant(), 0);
  EXPECT_EQ(v[2]->priority(), 750);
  EXPECT_EQ(v[3]->constant(), 8);  // the standard gap
  EXPECT_EQ(v[3]->secondAttribute(), NSLayoutAttributeBottom);

  // In turn: an unknown view, an unknown metric, an unclosed bracket, and a bare name where a view
  // should follow.
  for (const char* bad : {"|-[nobody]-|", "|-(>=missing)-[bezel]", "|-[bezel", "H:[bezel]-x"}) {
    EXPECT_THROW(NSLayoutConstraint::constraintsWithVisualFormat(bad, 0, {}, {{"bezel", bezel.get()}}), Exception)
        << bad;
  }
}

namespace {
// Counts passes. The constraint pass goes on to the base class, as UIKit requires of overrides.
class CountingView : public UIView {
 public:
  void updateConstraints() override {
    ++updates;
    UIView::updateConstraints();
  }
  void layoutSubviews() override { ++layouts; }
  int updates = 0, layouts = 0;
};
}  // namespace

TEST_F(UIKitTest, ConstraintAndLayoutPassesRunOnceOnTheNextTurn) {
  auto vc = make("Root");
  auto v = std::make_shared<CountingView>();
  vc->view()->addSubview(v);
  showRoot(vc);
  // Showing the controller may already have laid the view out, so the layout count is compared
  // with this starting value.
  int layoutsBefore = v->layouts;
  v->setNeedsUpdateConstraints();
  v->setNeedsUpdateConstraints();
  v->setNeedsLayout();
  // The requests merely mark the view; the work waits for the next turn, where the two constraint
  // requests share one pass.
  EXPECT_EQ(v->updates, 0);
  driver->settle();
  EXPECT_EQ(v->updates, 1);
  EXPECT_EQ(v->layouts, layoutsBefore + 1);
}

TEST_F(UIKitTest, SafeAreaComesFromTheScreenThroughTheControllersViews) {
  // Set before the controller is shown, so that its view picks the insets up.
  UIScreen::mainScreen()->setSafeAreaInsets({47, 0, 34, 0});
  auto vc = make("Root");
  showRoot(vc);
  EXPECT_EQ(vc->view()->safeAreaInsets(), UIEdgeInsetsMake(47, 0, 34, 0));
  EXPECT_EQ(vc->topLayoutGuide().length, 47);
  // This view begins at y = 100, below the 47 point top inset, so its top inset is 0. It reaches
  // the screen's bottom edge at 844 and keeps the 34 there.
  auto lower = std::make_shared<UIView>(CGRectMake(0, 100, 390, 744));
  vc->view()->addSubview(lower);
  EXPECT_EQ(lower->safeAreaInsets(), UIEdgeInsetsMake(0, 0, 34, 0));
  // Additional insets are added to the screen's: 47 + 10 = 57.
  vc->setAdditionalSafeAreaInsets({10, 0, 0, 0});
  EXPECT_EQ(vc->view()->safeAreaInsets().top, 57);
  EXPECT_EQ(vc->view()->safeAreaLayoutGuide()->layoutFrame(), CGRectMake(0, 57, 390, 844 - 57 - 34));
}

namespace {
// An empty type is enough, because the appearance rule is keyed by the container's class.
class Hud : public UIView {};
}  // namespace

TEST_F(UIKitTest, AppearanceProxyColoursSpinnersInsideTheirContainerOnly) {
  UIAppearance::setColorWhenContainedIn<UIActivityIndicatorView, Hud>("color", UIColor::redColor());
  EXPECT_TRUE(
      UIColorEqual(UIAppearance::colorWhenContainedIn<UIActivityIndicatorView, Hud>("color"), UIColor::redColor()));
  auto vc = make("Root");
  auto hud = std::make_shared<Hud>();
  auto inside = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
  auto outside = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
  hud->addSubview(inside);
  vc->view()->addSubview(hud);
  // This spinner has no Hud above it, so it keeps the white of its style.
  vc->view()->addSubview(outside);
  showRoot(vc);
  EXPECT_TRUE(UIColorEqual(inside->color(), UIColor::redColor()));
  EXPECT_TRUE(UIColorEqual(outside->color(), UIColor::whiteColor()));
  EXPECT_EQ(inside->intrinsicContentSize(), CGSizeMake(37, 37));
}
