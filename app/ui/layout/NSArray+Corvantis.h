// Auto-layout operations on lists: install, remove and identify constraints; align, match, size
// and distribute views. Null elements are skipped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/layout/NSLayoutConstraint+Corvantis.h"
#include "platform/coregraphics/CGGeometry.h"

class UIView;

using ALViews = std::vector<std::shared_ptr<UIView>>;

void autoInstallConstraints(const NSLayoutConstraint::List& constraints);
void autoRemoveConstraints(const NSLayoutConstraint::List& constraints);
NSLayoutConstraint::List autoIdentifyConstraints(const NSLayoutConstraint::List& constraints,
                                                 const std::string& identifier);

// Each view after the first against the one before it.
NSLayoutConstraint::List autoAlignViewsToEdge(const ALViews& views, ALEdge edge);
NSLayoutConstraint::List autoAlignViewsToAxis(const ALViews& views, ALAxis axis);
NSLayoutConstraint::List autoMatchViewsDimension(const ALViews& views, ALDimension dimension);
NSLayoutConstraint::List autoSetViewsDimension(const ALViews& views, ALDimension dimension, double size);
// Widths of all views, then heights of all views.
NSLayoutConstraint::List autoSetViewsDimensionsToSize(const ALViews& views, CGSize size);

// Views in a column (axis 9) or a row (10, 11, 12) with a fixed gap between them (and at both
// ends when insetSpacing), aligned to each other by an edge or axis; nullopt for another axis.
std::optional<NSLayoutConstraint::List>
autoDistributeViewsAlongAxisWithFixedSpacing(const ALViews& views, ALAxis axis, ALAttribute alignment, double spacing,
                                             bool insetSpacing = true, bool matchedSizes = true);
// Views of a fixed size with their centres spread evenly over the common superview; nullopt
// for another axis. Without insetSpacing it needs at least two views.
std::optional<NSLayoutConstraint::List> autoDistributeViewsAlongAxisWithFixedSize(const ALViews& views, ALAxis axis,
                                                                                  ALAttribute alignment, double size,
                                                                                  bool insetSpacing = true);

std::vector<UIView*> al_copyViewsOnly(const ALViews& views);
UIView* al_commonSuperviewOfViews(const ALViews& views);
