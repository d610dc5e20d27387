// Auto-layout operations on one view: create, pin, align, match and size, one call per relation.
// Each makes the view's constraint with translatesAutoresizingMaskIntoConstraints off, installs
// it through autoInstall (so creation, priority and identifier blocks apply) and returns it.
// Operations against the superview, its margins or safe area need the view to have a superview.
#pragma once

#include <memory>
#include <utility>

#include "app/ui/layout/NSLayoutConstraint+Corvantis.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/UIView.h"

using ALConstraint = std::shared_ptr<NSLayoutConstraint>;
using ALConstraints = NSLayoutConstraint::List;

// Creation: a view of the class ready for auto layout (the platform's newAutoLayoutView and
// initForAutoLayout).
template <class T = UIView, class... Args> std::shared_ptr<T> newAutoLayoutView(Args&&... args) {
  auto view = std::make_shared<T>(std::forward<Args>(args)...);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  return view;
}
UIView* configureForAutoLayout(UIView* view);

// Against the superview.
ALConstraints autoCenterInSuperview(UIView* view);
ALConstraint autoAlignAxisToSuperviewAxis(UIView* view, ALAxis axis);
ALConstraints autoCenterInSuperviewMargins(UIView* view);
ALConstraint autoAlignAxisToSuperviewMarginAxis(UIView* view, ALAxis axis);
ALConstraint autoPinEdgeToSuperviewEdge(UIView* view, ALEdge edge, double inset = 0,
                                        NSLayoutRelation relation = NSLayoutRelationEqual);
ALConstraints autoPinEdgesToSuperviewEdges(UIView* view);
ALConstraints autoPinEdgesToSuperviewEdgesWithInsets(UIView* view, UIEdgeInsets insets);
ALConstraints autoPinEdgesToSuperviewEdgesWithInsetsExcludingEdge(UIView* view, UIEdgeInsets insets, ALEdge edge);
ALConstraint autoPinEdgeToSuperviewMargin(UIView* view, ALEdge edge, NSLayoutRelation relation = NSLayoutRelationEqual);
ALConstraint autoPinEdgeToSuperviewMarginWithInset(UIView* view, ALEdge edge, double inset);
ALConstraints autoPinEdgesToSuperviewMargins(UIView* view);
ALConstraints autoPinEdgesToSuperviewMarginsWithInsets(UIView* view, UIEdgeInsets insets);
ALConstraints autoPinEdgesToSuperviewMarginsExcludingEdge(UIView* view, ALEdge edge);
// Null (nothing installed) for an edge outside 1 to 6 or a relation outside -1 to 1.
ALConstraint autoPinEdgeToSuperviewSafeArea(UIView* view, ALEdge edge, double inset = 0,
                                            NSLayoutRelation relation = NSLayoutRelationEqual);
ALConstraints autoPinEdgesToSuperviewSafeArea(UIView* view);
ALConstraints autoPinEdgesToSuperviewSafeAreaWithInsets(UIView* view, UIEdgeInsets insets);
ALConstraints autoPinEdgesToSuperviewSafeAreaWithInsetsExcludingEdge(UIView* view, UIEdgeInsets insets, ALEdge edge);

// Against another view (offsets are never negated).
ALConstraint autoPinEdge(UIView* view, ALEdge edge, ALEdge toEdge, UIView* other, double offset = 0,
                         NSLayoutRelation relation = NSLayoutRelationEqual);
ALConstraint autoAlignAxis(UIView* view, ALAxis axis, UIView* other, double offset = 0);
ALConstraint autoAlignAxisToSameAxisOfViewWithMultiplier(UIView* view, ALAxis axis, UIView* other, double multiplier);
ALConstraint autoMatchDimension(UIView* view, ALDimension dimension, ALDimension toDimension, UIView* other,
                                double offset = 0, NSLayoutRelation relation = NSLayoutRelationEqual);
ALConstraint autoMatchDimensionWithMultiplier(UIView* view, ALDimension dimension, ALDimension toDimension,
                                              UIView* other, double multiplier,
                                              NSLayoutRelation relation = NSLayoutRelationEqual);
// On the view alone.
ALConstraints autoSetDimensionsToSize(UIView* view, CGSize size);
ALConstraint autoSetDimension(UIView* view, ALDimension dimension, double size,
                              NSLayoutRelation relation = NSLayoutRelationEqual);
// The general forms: attribute = toAttribute of the other view x multiplier + offset.
ALConstraint autoConstrainAttribute(UIView* view, ALAttribute attribute, ALAttribute toAttribute, UILayoutItem* other,
                                    double offset = 0, NSLayoutRelation relation = NSLayoutRelationEqual);
ALConstraint autoConstrainAttributeWithMultiplier(UIView* view, ALAttribute attribute, ALAttribute toAttribute,
                                                  UILayoutItem* other, double multiplier,
                                                  NSLayoutRelation relation = NSLayoutRelationEqual);
// Only inside a priority block: the view's priority on the axis becomes the block's.
void autoSetContentCompressionResistancePriorityForAxis(UIView* view, ALAxis axis);
void autoSetContentHuggingPriorityForAxis(UIView* view, ALAxis axis);

// Internals shared with the list operations.
// From the view up, the first view that contains other (a view contains itself); null when none.
UIView* al_commonSuperviewWithView(UIView* view, UIView* other);
// An edge pins to the same edge of the other view, an axis aligns to its axis; anything else
// makes nothing (null).
ALConstraint al_alignAttribute(UIView* view, ALAttribute attribute, UIView* other, ALAxis axis);
