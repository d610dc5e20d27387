// Layout operations: far-edge insets, general forms, creation/priority/identifier blocks and the
// two distributions.
#include <gtest/gtest.h>

#include "app/ui/layout/NSArray+Corvantis.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UILayoutGuide.h"

namespace {
// Gives each test a 300 by 200 superview with two plain subviews, on a freshly reset platform. The
// tests call the layout functions on raw pointers taken from these members, so the shared pointers
// here must stay alive while constraints refer to the views. Both subviews are siblings, which
// lets constraints between them, or from one of them to its parent, find a common superview to be
// installed on.
class LayoutExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that the views below are built on a clean platform and not on
    // state left by a previous test.
    UIKitDriver::resetPlatform();
    superview = std::make_shared<UIView>(CGRect{{0, 0}, {300, 200}});
    view = std::make_shared<UIView>();
    other = std::make_shared<UIView>();
    superview->addSubview(view);
    superview->addSubview(other);
  }
  void TearDown() override { UIKitDriver::resetPlatform(); }

  std::shared_ptr<UIView> superview, view, other;
};

// One constraint written as first.a1 rel second.a2 * multiplier + constant. The tests fill it with
// UIKit's raw values: 1 to 6 are left, right, top, bottom, leading and trailing, 7 and 8 width and
// height, 9 and 10 centre X and Y, 11 the last baseline, and 13 to 20 the margin variants.
// Relation -1 is at most, 0 equal, 1 at least. So {v, 4, -1, s, 4, 1, -10} reads v.bottom <=
// s.bottom - 10.
struct Expected {
  UILayoutItem* first;
  NSLayoutAttribute a1;
  NSLayoutRelation rel;
  UILayoutItem* second;
  NSLayoutAttribute a2;
  double multiplier;
  double constant;
};

// Compares the fields one by one, so a single wrong constraint reports every differing part, with
// its description. A null constraint ends this helper before the first dereference, but the
// calling test goes on.
void expectConstraint(const std::shared_ptr<NSLayoutConstraint>& c, const Expected& e) {
  ASSERT_TRUE(c);
  EXPECT_EQ(c->firstItem(), e.first) << c->description();
  EXPECT_EQ(c->firstAttribute(), e.a1) << c->description();
  EXPECT_EQ(c->relation(), e.rel) << c->description();
  EXPECT_EQ(c->secondItem(), e.second) << c->description();
  EXPECT_EQ(c->secondAttribute(), e.a2) << c->description();
  EXPECT_DOUBLE_EQ(c->multiplier(), e.multiplier) << c->description();
  EXPECT_DOUBLE_EQ(c->constant(), e.constant) << c->description();
}
}  // namespace

TEST_F(LayoutExtensionsTest, SuperviewPinsPointInsetsInwardsAndKeepRelationsFromInside) {
  UIView* s = superview.get();
  UIView* v = view.get();
  // Local to the test because the expected values hold the pointers v and s, which exist only once
  // the fixture is set up.
  struct Case {
    ALEdge edge;
    double inset;
    NSLayoutRelation rel;
    // For bottom, right and trailing, an inset of 10 has to become -10, since coordinates grow
    // towards those edges. The relation turns round with the sign: "inset at least 10" (1) on the
    // bottom means v.bottom <= s.bottom - 10 (-1). Top and left keep both, as in {3, 1, 7}.
    Expected expected;
  } cases[] = {
      {ALEdgeBottom, 10, 0, {v, 4, 0, s, 4, 1, -10}},  {ALEdgeBottom, 10, 1, {v, 4, -1, s, 4, 1, -10}},
      {ALEdgeTrailing, 5, -1, {v, 6, 1, s, 6, 1, -5}}, {ALEdgeTop, 7, 1, {v, 3, 1, s, 3, 1, 7}},
      {ALEdgeLeft, 3, 0, {v, 1, 0, s, 1, 1, 3}},
  };
  for (auto& c : cases) {
    auto made = autoPinEdgeToSuperviewEdge(v, c.edge, c.inset, c.rel);
    expectConstraint(made, c.expected);
    EXPECT_TRUE(made->isActive());
    EXPECT_EQ(made->installedOn(), s);
  }
  // Creating a constraint switches the autoresizing translation off for the view it is made for.
  // The sibling took no part and keeps its setting.
  EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
  EXPECT_TRUE(other->translatesAutoresizingMaskIntoConstraints());
}

TEST_F(LayoutExtensionsTest, PinsAndGeneralFormsAgainstAnotherViewAreNeverNegated) {
  UIView* v = view.get();
  UIView* o = other.get();
  // Between siblings the number is a plain offset, not an inset: v's bottom lies 10 below o's top,
  // so even a bottom edge keeps +10.
  expectConstraint(autoPinEdge(v, ALEdgeBottom, ALEdgeTop, o, 10), {v, 4, 0, o, 3, 1, 10});
  // Sharing a horizontal axis means equal centre Y, so ALAxisHorizontal is attribute 10 and
  // ALAxisVertical is 9.
  expectConstraint(autoAlignAxis(v, ALAxisHorizontal, o, -4), {v, 10, 0, o, 10, 1, -4});
  expectConstraint(autoAlignAxisToSameAxisOfViewWithMultiplier(v, ALAxisVertical, o, 0.5), {v, 9, 0, o, 9, 0.5, 0});
  // The offset precedes the relation in the argument list: 2 ends up as the constant, 1 as "at
  // least".
  expectConstraint(autoMatchDimension(v, ALDimensionWidth, ALDimensionHeight, o, 2, 1), {v, 7, 1, o, 8, 1, 2});
  expectConstraint(autoMatchDimensionWithMultiplier(v, ALDimensionHeight, ALDimensionWidth, o, 2),
                   {v, 8, 0, o, 7, 2, 0});
  // A fixed size has no second item, so the expected second attribute and multiplier are both 0
  // and the constant carries the size.
  expectConstraint(autoSetDimension(v, ALDimensionWidth, 44, -1), {v, 7, -1, nullptr, 0, 0, 44});
  // An attribute outside 1 to 20 becomes "no attribute".
  expectConstraint(autoConstrainAttribute(v, 21, ALEdgeTop, o), {v, 0, 0, o, 3, 1, 0});
  expectConstraint(autoConstrainAttributeWithMultiplier(v, ALAxisVertical, ALAxisVertical, o, 1.5, 1),
                   {v, 9, 1, o, 9, 1.5, 0});
}

TEST_F(LayoutExtensionsTest, MarginsAndCentresMapToTheSuperviewsMarginAttributes) {
  UIView* s = superview.get();
  UIView* v = view.get();
  // UIKit has margin variants of the centres but none of the baselines. The view's side keeps the
  // last baseline (11), while the superview's side is 19, the same as for the vertical axis.
  expectConstraint(autoAlignAxisToSuperviewMarginAxis(v, ALAxisLastBaseline), {v, 11, 0, s, 19, 1, 0});
  // The horizontal axis comes first in the returned pair, so index 0 is centre Y and index 1 is
  // centre X. autoCenterInSuperview uses the same order.
  auto centre = autoCenterInSuperviewMargins(v);
  ASSERT_EQ(centre.size(), 2u);
  expectConstraint(centre[0], {v, 10, 0, s, 20, 1, 0});
  expectConstraint(centre[1], {v, 9, 0, s, 19, 1, 0});
  auto centred = autoCenterInSuperview(v);
  expectConstraint(centred[0], {v, 10, 0, s, 10, 1, 0});
  expectConstraint(centred[1], {v, 9, 0, s, 9, 1, 0});
  // The relation is turned round for a far edge even when there is no inset to negate: -1 goes in
  // and 1 comes out.
  expectConstraint(autoPinEdgeToSuperviewMargin(v, ALEdgeBottom, -1), {v, 4, 1, s, 16, 1, 0});
  expectConstraint(autoPinEdgeToSuperviewMargin(v, ALEdgeLeft), {v, 1, 0, s, 13, 1, 0});
  expectConstraint(autoPinEdgeToSuperviewMarginWithInset(v, ALEdgeTrailing, 6), {v, 6, 0, s, 18, 1, -6});
  EXPECT_EQ(al_marginForEdge(1), 13);
  // 0 names no edge and yields the left margin, just as 1 does, not an error.
  EXPECT_EQ(al_marginForEdge(0), 13);
  EXPECT_EQ(al_marginForEdge(5), 17);
  // The insets are given as top, left, bottom, right. Left feeds leading (2) and right feeds
  // trailing (-4), and the pins come back as top, leading, bottom, trailing.
  auto margins = autoPinEdgesToSuperviewMarginsWithInsets(v, {1, 2, 3, 4});
  ASSERT_EQ(margins.size(), 4u);
  expectConstraint(margins[0], {v, 3, 0, s, 15, 1, 1});
  expectConstraint(margins[1], {v, 5, 0, s, 17, 1, 2});
  expectConstraint(margins[2], {v, 4, 0, s, 16, 1, -3});
  expectConstraint(margins[3], {v, 6, 0, s, 18, 1, -4});
  // 9 is an axis, not an edge, so nothing can be excluded and no pin is made.
  EXPECT_EQ(autoPinEdgesToSuperviewMarginsExcludingEdge(v, 9).size(), 0u);
}

// Excluding left or right switches the remaining horizontal pin to the absolute attributes:
// without left, the right edge is pinned as 2, not as trailing 6. The other exclusions use leading
// and trailing. The order stays top, left or leading, bottom, right or trailing, with the excluded
// one dropped. A dimension is no edge and gives an empty list.
TEST_F(LayoutExtensionsTest, ExcludingAnEdgePinsTheOtherThreeInTheirOrder) {
  UIEdgeInsets insets{1, 2, 3, 4};
  struct Case {
    ALEdge excluded;
    std::vector<std::pair<NSLayoutAttribute, double>> pinned;
  } cases[] = {
      {ALEdgeLeft, {{3, 1}, {4, -3}, {2, -4}}},
      {ALEdgeRight, {{3, 1}, {1, 2}, {4, -3}}},
      {ALEdgeTop, {{5, 2}, {4, -3}, {6, -4}}},
      {ALEdgeBottom, {{3, 1}, {5, 2}, {6, -4}}},
      {ALEdgeLeading, {{3, 1}, {4, -3}, {6, -4}}},
      {ALEdgeTrailing, {{3, 1}, {5, 2}, {4, -3}}},
      {ALDimensionWidth, {}},
  };
  for (auto& c : cases) {
    auto made = autoPinEdgesToSuperviewEdgesWithInsetsExcludingEdge(view.get(), insets, c.excluded);
    // Stops the test on a wrong count, because the loop below indexes the expected list by the
    // size of the made one.
    ASSERT_EQ(made.size(), c.pinned.size()) << c.excluded;
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i]->firstAttribute(), c.pinned[i].first) << c.excluded << " #" << i;
      EXPECT_DOUBLE_EQ(made[i]->constant(), c.pinned[i].second) << c.excluded << " #" << i;
    }
  }
}

TEST_F(LayoutExtensionsTest, SafeAreaPinsUseTheGuidesAnchorsAndRefuseBadEdgesAndRelations) {
  UILayoutGuide* guide = superview->safeAreaLayoutGuide();
  UIView* v = view.get();
  // The second item is the superview's layout guide, not the superview itself. Far edges follow
  // the same rule as plain superview pins: 8 becomes -8 and "at most" becomes "at least", while
  // the left edge on the next line keeps both.
  expectConstraint(autoPinEdgeToSuperviewSafeArea(v, ALEdgeBottom, 8, -1), {v, 4, 1, guide, 4, 1, -8});
  expectConstraint(autoPinEdgeToSuperviewSafeArea(v, ALEdgeLeft, 8, -1), {v, 1, -1, guide, 1, 1, 8});
  // 7 is a width, not an edge, and 2 on the next line is no relation. Both give a null constraint,
  // so callers have to check the result.
  EXPECT_EQ(autoPinEdgeToSuperviewSafeArea(v, 7), nullptr);
  EXPECT_EQ(autoPinEdgeToSuperviewSafeArea(v, ALEdgeTop, 0, 2), nullptr);
  // Unlike the plain superview form, excluding left here still pins trailing, not right.
  auto pins = autoPinEdgesToSuperviewSafeAreaWithInsetsExcludingEdge(v, {1, 2, 3, 4}, ALEdgeLeft);
  ASSERT_EQ(pins.size(), 3u);
  EXPECT_EQ(pins[0]->firstAttribute(), ALEdgeTop);
  EXPECT_EQ(pins[1]->firstAttribute(), ALEdgeBottom);
  EXPECT_EQ(pins[2]->firstAttribute(), ALEdgeTrailing);
  // 0 matches none of the edges, so nothing is left out and all four pins are made.
  EXPECT_EQ(autoPinEdgesToSuperviewSafeAreaWithInsetsExcludingEdge(v, {}, 0).size(), 4u);
}

TEST_F(LayoutExtensionsTest, PriorityBlocksSetPrioritiesAndContentPrioritiesOnlyWhileRunning) {
  UIView* v = view.get();
  // Outside a priority block this call has no priority to apply, so the view keeps 250, UIKit's
  // default for hugging.
  autoSetContentHuggingPriorityForAxis(v, ALAxisVertical);
  EXPECT_EQ(view->contentHuggingPriorityForAxis(UILayoutConstraintAxisVertical), 250);
  ALConstraints inside;
  // Priority blocks nest. What is made inside takes the innermost priority, and the outer one
  // applies again once the inner block returns: 750, 750, 250, then 750 for the last width.
  autoSetPriorityForConstraints(750, [&] {
    inside = autoSetDimensionsToSize(v, {10, 20});
    autoSetPriorityForConstraints(250, [&] {
      autoSetContentHuggingPriorityForAxis(v, ALAxisVertical);
      // The first baseline counts as the horizontal axis here. Horizontal resistance therefore
      // drops to 250 further down, while the vertical one stays at 750.
      autoSetContentCompressionResistancePriorityForAxis(v, ALAxisFirstBaseline);
      inside.push_back(autoSetDimension(v, ALDimensionHeight, 5));
    });
    inside.push_back(autoSetDimension(v, ALDimensionWidth, 5));
  });
  ASSERT_EQ(inside.size(), 4u);
  EXPECT_EQ(inside[0]->priority(), 750);
  EXPECT_EQ(inside[1]->priority(), 750);
  EXPECT_EQ(inside[2]->priority(), 250);
  EXPECT_EQ(inside[3]->priority(), 750);
  EXPECT_EQ(view->contentHuggingPriorityForAxis(UILayoutConstraintAxisVertical), 250);
  EXPECT_EQ(view->contentCompressionResistancePriorityForAxis(UILayoutConstraintAxisHorizontal), 250);
  EXPECT_EQ(view->contentCompressionResistancePriorityForAxis(UILayoutConstraintAxisVertical), 750);
  // With the last block gone, new constraints are required again (1000).
  EXPECT_EQ(autoSetDimension(v, ALDimensionWidth, 1)->priority(), 1000);
  autoSetPriorityForConstraints(100, nullptr);  // an empty block does nothing
  EXPECT_EQ(autoSetDimension(v, ALDimensionWidth, 1)->priority(), 1000);
}

TEST_F(LayoutExtensionsTest, CreationBlocksCollectInactiveConstraintsAndNestedInstallsActivateTheirOwn) {
  UIView* v = view.get();
  NSLayoutConstraint::List innerResult;
  // While a creation block runs, new constraints go into its list instead of becoming active. An
  // install block nested in it collects its own list and activates just that one, after which the
  // outer collection goes on. So outer holds the width and the height, and the four edge pins are
  // in innerResult alone.
  auto outer = autoCreateConstraintsWithoutInstalling([&] {
    autoSetDimension(v, ALDimensionWidth, 10);
    innerResult = *autoCreateAndInstallConstraints([&] { autoPinEdgesToSuperviewEdges(v); });
    autoSetDimension(v, ALDimensionHeight, 10);
  });
  ASSERT_TRUE(outer);
  ASSERT_EQ(outer->size(), 2u);
  for (auto& c : *outer) EXPECT_FALSE(c->isActive());
  ASSERT_EQ(innerResult.size(), 4u);
  for (auto& c : innerResult) {
    EXPECT_TRUE(c->isActive());
    // Compares the shared pointers, so this asks for the same constraint object and not for an
    // equal one.
    EXPECT_EQ(std::find(outer->begin(), outer->end(), c), outer->end());
  }
  // A null block gives no list at all, which callers can tell from an empty one.
  EXPECT_FALSE(autoCreateConstraintsWithoutInstalling(nullptr));
  // Outside any block constraints are active again.
  EXPECT_TRUE(autoSetDimension(v, ALDimensionWidth, 3)->isActive());

  // A priority block around a creation block gives its priority to what is collected.
  std::optional<NSLayoutConstraint::List> prioritized;
  // Priority is given at creation, not at installation. The collected pair carries 500 although it
  // is installed later, when no priority block is running.
  autoSetPriorityForConstraints(
      500, [&] { prioritized = autoCreateConstraintsWithoutInstalling([&] { autoCenterInSuperview(v); }); });
  ASSERT_EQ(prioritized->size(), 2u);
  EXPECT_EQ((*prioritized)[0]->priority(), 500);
  autoInstallConstraints(*prioritized);
  EXPECT_TRUE((*prioritized)[1]->isActive());
  EXPECT_EQ((*prioritized)[1]->priority(), 500);  // no block now: left unchanged
  autoRemoveConstraints(*prioritized);
  EXPECT_FALSE((*prioritized)[0]->isActive());
}

TEST_F(LayoutExtensionsTest, IdentifierBlocksNameConstraintsAndANullIdentifierNamesNothing) {
  UIView* v = view.get();
  std::shared_ptr<NSLayoutConstraint> named, inner, unnamed;
  // Nested identifiers do not combine: the inner constraint is called "inner", with no trace of
  // "outer".
  autoSetIdentifierForConstraints(std::string("outer"), [&] {
    named = autoSetDimension(v, ALDimensionWidth, 1);
    autoSetIdentifierForConstraints(std::string("inner"), [&] { inner = autoSetDimension(v, ALDimensionWidth, 2); });
  });
  bool ran = false;
  // Without an identifier the block still has to run, because it creates the constraints. They
  // just stay unnamed.
  autoSetIdentifierForConstraints(std::nullopt, [&] {
    ran = true;
    unnamed = autoSetDimension(v, ALDimensionWidth, 3);
  });
  EXPECT_EQ(named->identifier(), "outer");
  EXPECT_EQ(inner->identifier(), "inner");
  EXPECT_TRUE(ran);
  EXPECT_EQ(unnamed->identifier(), "");
  // Names finished constraints directly, needs no block, and returns the same list for further
  // use.
  auto list = autoIdentifyConstraints({named, unnamed}, "again");
  EXPECT_EQ(list[1]->identifier(), "again");
}

TEST_F(LayoutExtensionsTest, FixedSpacingDistributionChainsViewsWithEqualGapsAndSizes) {
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>(), c = std::make_shared<UIView>();
  for (auto& x : {a, b, c}) superview->addSubview(x);
  UIView* s = superview.get();
  // The null entry is skipped, which leaves three views. They need 1 leading pin, then a gap, a
  // width match and a top alignment for b and for c, and 1 trailing pin: 1 + 3 + 3 + 1 = 8.
  auto made = autoDistributeViewsAlongAxisWithFixedSpacing({a, nullptr, b, c}, ALAxisHorizontal, ALEdgeTop, 8);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->size(), 8u);
  expectConstraint((*made)[0], {a.get(), 5, 0, s, 5, 1, 8});
  expectConstraint((*made)[1], {b.get(), 5, 0, a.get(), 6, 1, 8});
  expectConstraint((*made)[2], {b.get(), 7, 0, a.get(), 7, 1, 0});
  expectConstraint((*made)[3], {b.get(), 3, 0, a.get(), 3, 1, 0});
  expectConstraint((*made)[4], {c.get(), 5, 0, b.get(), 6, 1, 8});
  expectConstraint((*made)[7], {c.get(), 6, 0, s, 6, 1, -8});
  // The two flags switch off the spacing at the outer ends and the equal sizes. That leaves top,
  // one gap of 4 and bottom.
  auto column = autoDistributeViewsAlongAxisWithFixedSpacing({a, b}, ALAxisVertical, 7, 4, false, false);
  ASSERT_EQ(column->size(), 3u);  // a dimension as alignment makes no alignment constraint
  expectConstraint((*column)[0], {a.get(), 3, 0, s, 3, 1, 0});
  expectConstraint((*column)[1], {b.get(), 3, 0, a.get(), 4, 1, 4});
  // The far-edge negation turns an inset of 0 into -0.0, which compares equal to 0.0.
  expectConstraint((*column)[2], {b.get(), 4, 0, s, 4, 1, -0.0});
  // The direction has to be a real axis. An edge, or the dimension on the next line, gives no
  // result.
  EXPECT_FALSE(autoDistributeViewsAlongAxisWithFixedSpacing({a, b}, ALEdgeTop, ALEdgeTop, 4));
  EXPECT_FALSE(autoDistributeViewsAlongAxisWithFixedSize({a, b}, ALDimensionWidth, ALEdgeTop, 4));
}

// Places each centre at a multiple of the superview's centre, plus a constant that corrects for
// the view's own size. With size 40 in the 300 wide superview, the inset case gives 0.5 * 150 - 10
// = 65, then 150, then 1.5 * 150 + 10 = 235, so the four gaps are 45 wide. Without insets the
// outer centres are 20 and 280, and the outer views touch the edges.
TEST_F(LayoutExtensionsTest, FixedSizeDistributionSpreadsCentresByMultiplier) {
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>(), c = std::make_shared<UIView>();
  for (auto& x : {a, b, c}) superview->addSubview(x);
  UIView* s = superview.get();
  struct Case {
    bool inset;
    UIUserInterfaceLayoutDirection direction;
    std::vector<UIView*> order;
    std::vector<std::pair<double, double>> centres;
  } cases[] = {
      {true, 0, {a.get(), b.get(), c.get()}, {{0.5, -10}, {1.0, 0}, {1.5, 10}}},
      {false, 0, {a.get(), b.get(), c.get()}, {{0.00001, 20}, {1.0, 0}, {2.0, -20}}},
      {true, 1, {c.get(), b.get(), a.get()}, {{0.5, -10}, {1.0, 0}, {1.5, 10}}},
  };
  for (auto& k : cases) {
    // This setting is global and outlives the loop. Right-to-left (1) reverses the order in which
    // the views are placed.
    UIApplication::sharedApplication()->setUserInterfaceLayoutDirection(k.direction);
    auto made = autoDistributeViewsAlongAxisWithFixedSize({a, b, c}, ALAxisHorizontal, ALAxisHorizontal, 40, k.inset);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->size(), 8u);  // size + centre per view, alignment from the second on
    // Walks the flat list, whose groups differ in length: entries 0 and 1 belong to the first
    // view, 2 to 4 to the second, 5 to 7 to the third.
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
      expectConstraint((*made)[at++], {k.order[i], 7, 0, nullptr, 0, 0, 40});
      expectConstraint((*made)[at++], {k.order[i], 9, 0, s, 9, k.centres[i].first, k.centres[i].second});
      if (i > 0) expectConstraint((*made)[at++], {k.order[i], 10, 0, k.order[i - 1], 10, 1, 0});
    }
  }
  // The vertical axis never reverses.
  auto column = autoDistributeViewsAlongAxisWithFixedSize({a, b}, ALAxisVertical, ALAxisVertical, 10);
  // The direction is still right-to-left from the last case, yet a comes first.
  EXPECT_EQ((*column)[0]->firstItem(), a.get());
  EXPECT_EQ((*column)[1]->firstAttribute(), NSLayoutAttributeCenterY);
}

TEST_F(LayoutExtensionsTest, ListsAlignMatchAndSizeEachViewAgainstThePreviousOne) {
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>(), c = std::make_shared<UIView>();
  superview->addSubview(a);
  // Puts b and c one level deeper than a, so that pairs of views have different nearest common
  // superviews.
  other->addSubview(b);
  other->addSubview(c);
  auto edges = autoAlignViewsToEdge({a, b, c}, ALEdgeLeft);
  // Three views give two constraints, since the first has no predecessor. The pair a and b is
  // installed on superview, the pair b and c on the nearer other.
  ASSERT_EQ(edges.size(), 2u);
  expectConstraint(edges[1], {c.get(), 1, 0, b.get(), 1, 1, 0});
  EXPECT_EQ(edges[0]->installedOn(), superview.get());
  EXPECT_EQ(edges[1]->installedOn(), other.get());
  // a appears just as the second item, but its autoresizing translation is switched off as well.
  EXPECT_FALSE(a->translatesAutoresizingMaskIntoConstraints());
  EXPECT_EQ(autoMatchViewsDimension({a, b}, ALDimensionHeight)[0]->firstAttribute(), 8);
  auto sizes = autoSetViewsDimensionsToSize({a, b}, {3, 4});
  // All widths come before the heights: a's width, b's width, a's height, b's height.
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[1]->firstItem(), b.get());
  EXPECT_EQ(sizes[1]->firstAttribute(), 7);
  EXPECT_EQ(sizes[2]->firstAttribute(), 8);
  EXPECT_EQ(al_commonSuperviewOfViews({b, c}), other.get());
  EXPECT_EQ(al_commonSuperviewOfViews({a, b, c}), superview.get());
  EXPECT_EQ(al_commonSuperviewOfViews({}), nullptr);
  // A view compared with itself is its own common superview, not its parent.
  EXPECT_EQ(al_commonSuperviewWithView(b.get(), b.get()), b.get());
  auto lonely = std::make_shared<UIView>();
  // Views in separate trees have no common superview, so the result is null and there is no place
  // to install a constraint.
  EXPECT_EQ(al_commonSuperviewWithView(lonely.get(), b.get()), nullptr);
  auto fresh = newAutoLayoutView<UIView>();
  EXPECT_FALSE(fresh->translatesAutoresizingMaskIntoConstraints());
}
