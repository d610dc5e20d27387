// The grid's flow layout: square items in 4 or 6 columns separated by one pixel, the leftover
// pixels of a row spread over the two section insets, and a footer two thirds of an item high.
#pragma once

#include <memory>

#include "platform/uikit/UICollectionViewLayout.h"

class UITraitCollection;

class PKAssetsGridViewLayout : public UICollectionViewFlowLayout {
 public:
  // Flow defaults, until the grid's first layout pass.
  PKAssetsGridViewLayout() = default;
  PKAssetsGridViewLayout(CGSize contentSize, const std::shared_ptr<UITraitCollection>& traits);

  static long numberOfColumnsForTraitCollection(const UITraitCollection& traits);
};
