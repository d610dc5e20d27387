// One view's layout operations, all ending in the two general forms.
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/NSLayoutAnchor.h"
#include "platform/uikit/UILayoutGuide.h"

// Turns layout requests on a view into constraints and passes them to autoInstall, which activates
// or collects them. Superview operations first convert insets, which count inwards, into signed
// offsets, then go with the sibling operations through the general attribute forms. Fixed sizes
// and safe-area pins build their constraints themselves, since they have no second item or work
// with anchors. Multi-edge operations run a single-edge function over an ordered list of edges,
// and that order is the order of the returned constraints.
UIView* configureForAutoLayout(UIView* view) {
  if (view) view->setTranslatesAutoresizingMaskIntoConstraints(false);
  return view;
}

// ---- general forms

ALConstraint autoConstrainAttributeWithMultiplier(UIView* view, ALAttribute attribute, ALAttribute toAttribute,
                                                  UILayoutItem* other, double multiplier, NSLayoutRelation relation) {
  if (!view) return nullptr;
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  // The offset is fixed at 0 here and the multiplier at 1 in the form below, so one call sets one
  // or the other. Attribute numbers outside 1 to 20 become 0 on both sides.
  auto c = NSLayoutConstraint::constraintWithItem(view, al_layoutAttributeForAttribute(attribute), relation, other,
                                                  al_layoutAttributeForAttribute(toAttribute), multiplier, 0.0);
  // Inside a creation block the returned constraint is still inactive.
  autoInstall(c);
  return c;
}

ALConstraint autoConstrainAttribute(UIView* view, ALAttribute attribute, ALAttribute toAttribute, UILayoutItem* other,
                                    double offset, NSLayoutRelation relation) {
  if (!view) return nullptr;
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto c = NSLayoutConstraint::constraintWithItem(view, al_layoutAttributeForAttribute(attribute), relation, other,
                                                  al_layoutAttributeForAttribute(toAttribute), 1.0, offset);
  autoInstall(c);
  return c;
}

// ---- superview

ALConstraint autoAlignAxisToSuperviewAxis(UIView* view, ALAxis axis) {
  // The view must not be null: its superview is read before the general form tests the view. The
  // same holds for the margin and edge operations below that read the superview directly.
  return autoConstrainAttribute(view, axis, axis, view->superview());
}

ALConstraints autoCenterInSuperview(UIView* view) {
  ALConstraints out;
  // The centre Y constraint is at index 0 and centre X at index 1.
  out.push_back(autoAlignAxisToSuperviewAxis(view, ALAxisHorizontal));
  out.push_back(autoAlignAxisToSuperviewAxis(view, ALAxisVertical));
  return out;
}

ALConstraint autoAlignAxisToSuperviewMarginAxis(UIView* view, ALAxis axis) {
  // Ties the view's own centre to the centre between the margins, which differs from the
  // superview's centre when opposite margins are unequal.
  return autoConstrainAttribute(view, axis, al_marginAxisForAxis(axis), view->superview());
}

ALConstraints autoCenterInSuperviewMargins(UIView* view) {
  ALConstraints out;
  out.push_back(autoAlignAxisToSuperviewMarginAxis(view, ALAxisHorizontal));
  out.push_back(autoAlignAxisToSuperviewMarginAxis(view, ALAxisVertical));
  return out;
}

ALConstraint autoPinEdgeToSuperviewEdge(UIView* view, ALEdge edge, double inset, NSLayoutRelation relation) {
  // Insets count inwards, but coordinates grow to the right and down. A right inset of 8 with "at
  // least" becomes right <= superview right - 8, while a left one stays left >= superview left +
  // 8.
  if (al_isFarEdge(edge)) {
    inset = -inset;
    relation = al_swappedRelation(relation);
  }
  return autoPinEdge(view, edge, edge, view->superview(), inset, relation);
}

namespace {
// The inset of an edge: top and bottom their own, left/leading the left one, right/trailing the right one.
double insetForEdge(const UIEdgeInsets& insets, ALEdge edge) {
  switch (edge) {
    case ALEdgeTop: return insets.top;
    case ALEdgeBottom: return insets.bottom;
    case ALEdgeLeft:
    case ALEdgeLeading: return insets.left;
    // Right and trailing end up here.
    default: return insets.right;
  }
}

// The three edges pinned when one is left out, in their order; empty for an invalid edge.
std::vector<ALEdge> edgesExcluding(ALEdge edge) {
  // The side left over has the same kind as the excluded one: left leaves right, leading leaves
  // trailing. Mixing the kinds would pin the excluded side itself in a right-to-left layout, where
  // trailing is the left.
  switch (edge) {
    case ALEdgeLeft: return {ALEdgeTop, ALEdgeBottom, ALEdgeRight};
    case ALEdgeRight: return {ALEdgeTop, ALEdgeLeft, ALEdgeBottom};
    case ALEdgeTop: return {ALEdgeLeading, ALEdgeBottom, ALEdgeTrailing};
    case ALEdgeBottom: return {ALEdgeTop, ALEdgeLeading, ALEdgeTrailing};
    case ALEdgeLeading: return {ALEdgeTop, ALEdgeBottom, ALEdgeTrailing};
    case ALEdgeTrailing: return {ALEdgeTop, ALEdgeLeading, ALEdgeBottom};
    default: return {};
  }
}

// Callers of the four-edge operations find top at index 0, leading at 1, bottom at 2 and trailing
// at 3.
const std::vector<ALEdge> kAllEdges = {ALEdgeTop, ALEdgeLeading, ALEdgeBottom, ALEdgeTrailing};

// One constraint an edge, each pinned with that edge's inset.
template <class Pin> ALConstraints pinEdges(const std::vector<ALEdge>& edges, const UIEdgeInsets& insets, Pin pin) {
  ALConstraints out;
  // A null result is stored too, so the list is as long as the edge list: four safe-area pins on a
  // view without a superview give four nulls.
  for (ALEdge e : edges) out.push_back(pin(e, insetForEdge(insets, e)));
  return out;
}
}  // namespace

ALConstraints autoPinEdgesToSuperviewEdges(UIView* view) {
  return autoPinEdgesToSuperviewEdgesWithInsets(view, UIEdgeInsetsZero);
}

ALConstraints autoPinEdgesToSuperviewEdgesWithInsets(UIView* view, UIEdgeInsets insets) {
  return pinEdges(kAllEdges, insets,
                  [view](ALEdge e, double inset) { return autoPinEdgeToSuperviewEdge(view, e, inset); });
}

ALConstraints autoPinEdgesToSuperviewEdgesWithInsetsExcludingEdge(UIView* view, UIEdgeInsets insets, ALEdge edge) {
  // An edge outside 1 to 6 gives no edges, so the result is an empty list.
  return pinEdges(edgesExcluding(edge), insets,
                  [view](ALEdge e, double inset) { return autoPinEdgeToSuperviewEdge(view, e, inset); });
}

ALConstraint autoPinEdgeToSuperviewMargin(UIView* view, ALEdge edge, NSLayoutRelation relation) {
  // With no inset to negate, only the relation turns round: "at least" on trailing becomes
  // trailing <= trailing margin, which keeps the view inside the margin.
  if (al_isFarEdge(edge)) relation = al_swappedRelation(relation);
  return autoConstrainAttribute(view, edge, al_marginForEdge(edge), view->superview(), 0.0, relation);
}

ALConstraint autoPinEdgeToSuperviewMarginWithInset(UIView* view, ALEdge edge, double inset) {
  // A bottom inset of 10 gives bottom = bottom margin - 10.
  if (al_isFarEdge(edge)) inset = -inset;
  return autoConstrainAttribute(view, edge, al_marginForEdge(edge), view->superview(), inset, NSLayoutRelationEqual);
}

ALConstraints autoPinEdgesToSuperviewMargins(UIView* view) {
  return autoPinEdgesToSuperviewMarginsWithInsets(view, UIEdgeInsetsZero);
}

ALConstraints autoPinEdgesToSuperviewMarginsWithInsets(UIView* view, UIEdgeInsets insets) {
  return pinEdges(kAllEdges, insets,
                  [view](ALEdge e, double inset) { return autoPinEdgeToSuperviewMarginWithInset(view, e, inset); });
}

ALConstraints autoPinEdgesToSuperviewMarginsExcludingEdge(UIView* view, ALEdge edge) {
  // The pin takes no inset, so the zero insets only satisfy pinEdges and the lambda ignores them.
  return pinEdges(edgesExcluding(edge), UIEdgeInsetsZero,
                  [view](ALEdge e, double) { return autoPinEdgeToSuperviewMargin(view, e); });
}

ALConstraint autoPinEdgeToSuperviewSafeArea(UIView* view, ALEdge edge, double inset, NSLayoutRelation relation) {
  // The anchors are read straight from the view and the guide, so both must exist before anything
  // else happens.
  if (!view || !view->superview()) return nullptr;
  // The anchor switch below sends whatever it does not name to trailing, so other numbers have to
  // stop here.
  if (edge < ALEdgeLeft || edge > ALEdgeTrailing) return nullptr;
  // The last branch of the relation choice takes everything left over as "at least", so unknown
  // relations are turned away first.
  if (relation < NSLayoutRelationLessThanOrEqual || relation > NSLayoutRelationGreaterThanOrEqual) return nullptr;
  // Placed after the checks, so a rejected call leaves the view's setting as it was.
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  UILayoutGuide* guide = view->superview()->safeAreaLayoutGuide();
  // Taking the common item type lets one lambda serve both the view and the guide, which
  // guarantees the same edge on both sides.
  auto anchorOf = [edge](UILayoutItem* item) -> std::shared_ptr<NSLayoutAnchor> {
    switch (edge) {
      case ALEdgeLeft: return item->leftAnchor();
      case ALEdgeRight: return item->rightAnchor();
      case ALEdgeTop: return item->topAnchor();
      case ALEdgeBottom: return item->bottomAnchor();
      case ALEdgeLeading: return item->leadingAnchor();
      default: return item->trailingAnchor();
    }
  };
  auto mine = anchorOf(view);
  auto theirs = anchorOf(guide);
  bool far = al_isFarEdge(edge);
  // Trailing with an inset of 16 and "at least" ends as trailing <= safe-area trailing - 16.
  if (far) inset = -inset;
  if (far) relation = al_swappedRelation(relation);
  ALConstraint c;
  if (relation == NSLayoutRelationEqual) c = mine->constraintEqualToAnchorConstant(theirs, inset);
  else if (relation == NSLayoutRelationLessThanOrEqual)
    c = mine->constraintLessThanOrEqualToAnchorConstant(theirs, inset);
  else c = mine->constraintGreaterThanOrEqualToAnchorConstant(theirs, inset);
  // Anchor constraints start inactive like the others, so they go through the same priority,
  // identifier and collecting steps.
  autoInstall(c);
  return c;
}

ALConstraints autoPinEdgesToSuperviewSafeArea(UIView* view) {
  return autoPinEdgesToSuperviewSafeAreaWithInsets(view, UIEdgeInsetsZero);
}

ALConstraints autoPinEdgesToSuperviewSafeAreaWithInsets(UIView* view, UIEdgeInsets insets) {
  return pinEdges(kAllEdges, insets,
                  [view](ALEdge e, double inset) { return autoPinEdgeToSuperviewSafeArea(view, e, inset); });
}

ALConstraints autoPinEdgesToSuperviewSafeAreaWithInsetsExcludingEdge(UIView* view, UIEdgeInsets insets, ALEdge edge) {
  ALConstraints out;
  // Left counts as leading and right as trailing here, and the sides are pinned only by leading
  // and trailing. An edge outside 1 to 6 excludes nothing, so four constraints come back, unlike
  // the variants built on edgesExcluding.
  if (edge != ALEdgeTop) out.push_back(autoPinEdgeToSuperviewSafeArea(view, ALEdgeTop, insets.top));
  if (edge != ALEdgeLeft && edge != ALEdgeLeading)
    out.push_back(autoPinEdgeToSuperviewSafeArea(view, ALEdgeLeading, insets.left));
  if (edge != ALEdgeBottom) out.push_back(autoPinEdgeToSuperviewSafeArea(view, ALEdgeBottom, insets.bottom));
  if (edge != ALEdgeRight && edge != ALEdgeTrailing) {
    out.push_back(autoPinEdgeToSuperviewSafeArea(view, ALEdgeTrailing, insets.right));
  }
  return out;
}

// ---- other views

ALConstraint autoPinEdge(UIView* view, ALEdge edge, ALEdge toEdge, UIView* other, double offset,
                         NSLayoutRelation relation) {
  return autoConstrainAttribute(view, edge, toEdge, other, offset, relation);
}

ALConstraint autoAlignAxis(UIView* view, ALAxis axis, UIView* other, double offset) {
  return autoConstrainAttribute(view, axis, axis, other, offset);
}

ALConstraint autoAlignAxisToSameAxisOfViewWithMultiplier(UIView* view, ALAxis axis, UIView* other, double multiplier) {
  return autoConstrainAttributeWithMultiplier(view, axis, axis, other, multiplier);
}

ALConstraint autoMatchDimension(UIView* view, ALDimension dimension, ALDimension toDimension, UIView* other,
                                double offset, NSLayoutRelation relation) {
  return autoConstrainAttribute(view, dimension, toDimension, other, offset, relation);
}

ALConstraint autoMatchDimensionWithMultiplier(UIView* view, ALDimension dimension, ALDimension toDimension,
                                              UIView* other, double multiplier, NSLayoutRelation relation) {
  return autoConstrainAttributeWithMultiplier(view, dimension, toDimension, other, multiplier, relation);
}

ALConstraints autoSetDimensionsToSize(UIView* view, CGSize size) {
  ALConstraints out;
  // The width constraint is at index 0 and the height at index 1.
  out.push_back(autoSetDimension(view, ALDimensionWidth, size.width));
  out.push_back(autoSetDimension(view, ALDimensionHeight, size.height));
  return out;
}

ALConstraint autoSetDimension(UIView* view, ALDimension dimension, double size, NSLayoutRelation relation) {
  if (!view) return nullptr;
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  // With no second item and a multiplier of 0, the constant alone sets the size: width = 0 + 120
  // for a size of 120.
  auto c = NSLayoutConstraint::constraintWithItem(view, al_layoutAttributeForAttribute(dimension), relation, nullptr,
                                                  NSLayoutAttributeNotAnAttribute, 0.0, size);
  autoInstall(c);
  return c;
}

void autoSetContentCompressionResistancePriorityForAxis(UIView* view, ALAxis axis) {
  if (!view || !al_isExecutingPriorityConstraintsBlock()) return;
  // This changes the view at once, even inside a creation block, because no constraint is made
  // that could be collected.
  view->setContentCompressionResistancePriority(al_currentGlobalConstraintPriority(), al_constraintAxisForAxis(axis));
}

void autoSetContentHuggingPriorityForAxis(UIView* view, ALAxis axis) {
  if (!view || !al_isExecutingPriorityConstraintsBlock()) return;
  // As with compression resistance, the innermost priority block supplies the value.
  view->setContentHuggingPriority(al_currentGlobalConstraintPriority(), al_constraintAxisForAxis(axis));
}

// ---- internals

UIView* al_commonSuperviewWithView(UIView* view, UIView* other) {
  // Climbs from the view and stops at the nearest match. With view in P, P in R and other directly
  // in R, the view and P fail and R is returned. A null other matches nothing, so the climb ends
  // in null.
  for (UIView* v = view; v; v = v->superview()) {
    if (other && other->isDescendantOfView(v)) return v;
  }
  return nullptr;
}

// The attribute alone decides the call and the last parameter has no effect. Edges 1 to 6 and axes
// 9 to 12 are handled; width, height and the margin attributes 13 to 20 give null.
ALConstraint al_alignAttribute(UIView* view, ALAttribute attribute, UIView* other, ALAxis) {
  if (attribute >= ALEdgeLeft && attribute <= ALEdgeTrailing) return autoPinEdge(view, attribute, attribute, other);
  if (attribute >= ALAxisVertical && attribute <= ALAxisFirstBaseline) return autoAlignAxis(view, attribute, other);
  return nullptr;
}
