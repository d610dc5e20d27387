// Index-path checks and element look-ups on a collection view, shared by the browser's grid.
#pragma once

#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/NSIndexPath.h"

class UICollectionView;

// The section is below the section count and the item below that section's item count.
bool indexPathIsValid(const UICollectionView& collectionView, const NSIndexPath& indexPath);
// The index paths that pass indexPathIsValid, in their order.
std::vector<NSIndexPath> validIndexPathsForIndexPaths(const UICollectionView& collectionView,
                                                      const std::vector<NSIndexPath>& indexPaths);
// The index paths of every layout attribute (cells and supplementary views) the layout gives for
// the rectangle, in the layout's order; empty when there are none.
std::vector<NSIndexPath> pkassetsPickerIndexPathsForElementsInRect(const UICollectionView& collectionView, CGRect rect);
