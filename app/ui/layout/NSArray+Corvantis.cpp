// List operations: bulk install/remove/identify and view alignment, sizing and distribution.
#include <cmath>

#include "app/ui/layout/NSArray+Corvantis.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIView.h"

// Builds and manages Auto Layout constraints for whole lists of views. Aligning and matching go
// through one helper that relates each view to the one before it, while the distribution calls
// also place the views against a superview and return nullopt for an axis they do not handle. Null
// views are dropped before any pairing, so neighbours are neighbours among the views that remain.
// Bulk installation activates its list or, while automatic installation is prevented, appends the
// non-null constraints to the current array.
void autoInstallConstraints(const NSLayoutConstraint::List& constraints) {
  // Global state is applied before the branch, so collected constraints carry it as well as
  // activated ones.
  for (auto& c : constraints) al_applyGlobalStateToConstraint(c);
  if (al_preventAutomaticConstraintInstallation()) {
    auto* current = al_currentArrayOfCreatedConstraints();
    for (auto& c : constraints)
      if (c) current->push_back(c);
  } else {
    NSLayoutConstraint::activateConstraints(constraints);
  }
}

void autoRemoveConstraints(const NSLayoutConstraint::List& constraints) {
  NSLayoutConstraint::deactivateConstraints(constraints);
}

// Tags the constraint objects in place and hands the list back so that the call can be nested in
// another.
NSLayoutConstraint::List autoIdentifyConstraints(const NSLayoutConstraint::List& constraints,
                                                 const std::string& identifier) {
  for (auto& c : constraints) autoIdentify(c, identifier);
  return constraints;
}

std::vector<UIView*> al_copyViewsOnly(const ALViews& views) {
  std::vector<UIView*> out;
  for (auto& v : views)
    if (v) out.push_back(v.get());
  return out;
}

// Folds over the list starting from the first view's superview, not the view itself, so a single
// view yields its superview. An empty or all-null list yields null.
UIView* al_commonSuperviewOfViews(const ALViews& views) {
  UIView* common = nullptr;
  UIView* previous = nullptr;
  for (UIView* v : al_copyViewsOnly(views)) {
    // The test is on previous because common may still be null after the first view, when that
    // view has no superview.
    if (!previous) common = v->superview();
    else common = al_commonSuperviewWithView(v, common);
    previous = v;
  }
  return common;
}

namespace {
// Each view after the first related to the view before it by `relate`.
template <class Relate> NSLayoutConstraint::List chain(const ALViews& views, Relate relate) {
  // N non-null views give N - 1 constraints, so a list of one or none gives an empty result.
  NSLayoutConstraint::List out;
  UIView* previous = nullptr;
  for (UIView* v : al_copyViewsOnly(views)) {
    // Left on, the autoresizing mask would produce constraints of its own that compete with the
    // ones made here.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    if (previous) out.push_back(relate(v, previous));
    previous = v;
  }
  return out;
}

void appendIfMade(NSLayoutConstraint::List& out, const std::shared_ptr<NSLayoutConstraint>& c) {
  if (c) out.push_back(c);
}
}  // namespace

NSLayoutConstraint::List autoAlignViewsToEdge(const ALViews& views, ALEdge edge) {
  return chain(views, [&](UIView* v, UIView* p) { return autoPinEdge(v, edge, edge, p); });
}

NSLayoutConstraint::List autoAlignViewsToAxis(const ALViews& views, ALAxis axis) {
  return chain(views, [&](UIView* v, UIView* p) { return autoAlignAxis(v, axis, p); });
}

NSLayoutConstraint::List autoMatchViewsDimension(const ALViews& views, ALDimension dimension) {
  return chain(views, [&](UIView* v, UIView* p) { return autoMatchDimension(v, dimension, dimension, p); });
}

NSLayoutConstraint::List autoSetViewsDimension(const ALViews& views, ALDimension dimension, double size) {
  NSLayoutConstraint::List out;
  for (UIView* v : al_copyViewsOnly(views)) out.push_back(autoSetDimension(v, dimension, size));
  return out;
}

NSLayoutConstraint::List autoSetViewsDimensionsToSize(const ALViews& views, CGSize size) {
  // Widths come first, then heights: three views give widths at indices 0 to 2 and heights at 3 to
  // 5.
  NSLayoutConstraint::List out = autoSetViewsDimension(views, ALDimensionWidth, size.width);
  for (auto& c : autoSetViewsDimension(views, ALDimensionHeight, size.height)) out.push_back(c);
  return out;
}

// Pins the views in a run from the superview's first edge to its last, so sizes follow from the
// space left over. Three views with spacing 10 get four pins along the axis, the outer two being
// 10 with insets and 0 without.
std::optional<NSLayoutConstraint::List> autoDistributeViewsAlongAxisWithFixedSpacing(const ALViews& views, ALAxis axis,
                                                                                     ALAttribute alignment,
                                                                                     double spacing, bool insetSpacing,
                                                                                     bool matchedSizes) {
  ALEdge firstEdge, lastEdge;
  ALDimension dimension;
  if (axis == ALAxisVertical) {
    firstEdge = ALEdgeTop;
    lastEdge = ALEdgeBottom;
    dimension = ALDimensionHeight;
  } else if (axis == ALAxisHorizontal || axis == ALAxisLastBaseline || axis == ALAxisFirstBaseline) {
    // Views sharing a baseline still sit side by side, so the baseline axes distribute
    // horizontally.
    firstEdge = ALEdgeLeading;
    lastEdge = ALEdgeTrailing;
    dimension = ALDimensionWidth;
  } else {
    return std::nullopt;
  }
  double endInset = insetSpacing ? spacing : 0.0;
  NSLayoutConstraint::List out;
  UIView* previous = nullptr;
  for (UIView* v : al_copyViewsOnly(views)) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    if (!previous) {
      out.push_back(autoPinEdgeToSuperviewEdge(v, firstEdge, endInset));
    } else {
      out.push_back(autoPinEdge(v, firstEdge, lastEdge, previous, spacing));
      if (matchedSizes) out.push_back(autoMatchDimension(v, dimension, dimension, previous));
      appendIfMade(out, al_alignAttribute(v, alignment, previous, axis));
    }
    previous = v;
  }
  // After the loop previous is the last view, or null for an empty list, which returns an empty
  // list rather than nullopt.
  if (previous) out.push_back(autoPinEdgeToSuperviewEdge(previous, lastEdge, endInset));
  return out;
}

// Fixes each view's size and places its centre at a multiple of the superview's centre plus a
// constant, so the gaps stretch with the superview while the views do not.
std::optional<NSLayoutConstraint::List> autoDistributeViewsAlongAxisWithFixedSize(const ALViews& views, ALAxis axis,
                                                                                  ALAttribute alignment, double size,
                                                                                  bool insetSpacing) {
  ALAttribute centre;
  ALDimension dimension;
  if (axis == ALAxisVertical) {
    centre = NSLayoutAttributeCenterY;
    dimension = ALDimensionHeight;
  } else if (axis == ALAxisHorizontal || axis == ALAxisLastBaseline || axis == ALAxisFirstBaseline) {
    centre = NSLayoutAttributeCenterX;
    dimension = ALDimensionWidth;
  } else {
    return std::nullopt;
  }
  std::vector<UIView*> list = al_copyViewsOnly(views);
  size_t n = list.size();
  UIView* superview = al_commonSuperviewOfViews(views);
  // Centre X multipliers grow from the left in either direction, so right-to-left layouts walk the
  // list backwards to put the first view rightmost.
  bool reversed = axis != ALAxisVertical && UIApplication::sharedApplication()->userInterfaceLayoutDirection() ==
                                                UIUserInterfaceLayoutDirectionRightToLeft;
  NSLayoutConstraint::List out;
  UIView* previous = nullptr;
  for (size_t i = 0; i < n; ++i) {
    UIView* v = reversed ? list[n - 1 - i] : list[i];
    out.push_back(autoSetDimension(v, dimension, size));
    double m, c;
    double di = static_cast<double>(i), dn = static_cast<double>(n);
    if (insetSpacing) {
      // Three views of 40 in a width of 200 get multipliers 0.5, 1 and 1.5 with constants -10, 0
      // and 10. The centres fall at 40, 100 and 160, leaving 20 at both ends and between views.
      m = (2 * di + 2) / (dn + 1);
      c = (m - 1) * size * 0.5;
    } else if (n < 2) {
      // One view has no spread: it sits in the middle rather than at a multiplier of 0/0.
      m = 1;
      c = 0;
    } else {
      // The same three views without insets get multipliers 0, 1 and 2 with constants 20, 0 and
      // -20. The centres fall at 20, 100 and 180, so the outer views touch the edges.
      m = 2 * di / (dn - 1);
      c = (1 - m) * size * 0.5;
    }
    double passed = std::fabs(m) < 0.00001 ? 0.00001 : m;
    auto constraint =
        NSLayoutConstraint::constraintWithItem(v, centre, NSLayoutRelationEqual, superview, centre, passed, c);
    autoInstall(constraint);
    out.push_back(constraint);
    if (previous) appendIfMade(out, al_alignAttribute(v, alignment, previous, axis));
    previous = v;
  }
  return out;
}
