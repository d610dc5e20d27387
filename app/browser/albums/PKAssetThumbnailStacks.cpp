// The album row's poster stack.
#include "app/browser/albums/PKAssetThumbnailStacks.h"

#include "app/browser/cells/PKAssetThumbnailView.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIColor.h"

// Builds three thumbnail views and lays them out as a receding stack. The constructor only creates
// them and requests a constraint pass; the first pass fixes sizes and offsets from thumbnailSize_
// and edgeInsets_ as they are then. Insets therefore have to be set before setThumbnailSize, which
// runs a pass at once.
PKAssetThumbnailStacks::PKAssetThumbnailStacks(CGRect frame) : UIView(frame) {
  setOpaque(true);
  setClipsToBounds(true);
  setIsAccessibilityElement(false);
  for (int i = 0; i < 3; ++i) {
    auto view = newAutoLayoutView<PKAssetThumbnailView>();
    view->setShowsDuration(false);
    view->layer()->setBorderColor(UIColor::whiteColor());
    view->layer()->setBorderWidth(0.5);
    insertSubviewAtIndex(view, 0);  // the first made stays in front
    thumbnailViews_.push_back(view);
  }
  setNeedsUpdateConstraints();
}

void PKAssetThumbnailStacks::setThumbnailSize(CGSize size) {
  thumbnailSize_ = size;
  setNeedsUpdateConstraints();
  updateConstraintsIfNeeded();
}

// An index of 3 or more gives null instead of reading past the end.
std::shared_ptr<PKAssetThumbnailView> PKAssetThumbnailStacks::thumbnailAtIndex(size_t index) const {
  return index < thumbnailViews_.size() ? thumbnailViews_[index] : nullptr;
}

void PKAssetThumbnailStacks::setHighlighted(bool highlighted) {
  (void)highlighted;  // the grey stays whatever the state, so a selected row keeps its posters' backing
  for (auto& view : thumbnailViews_)
    view->setBackgroundColor(UIColor::colorWithRed(235 / 255.0, 235 / 255.0, 235 / 255.0, 1));
}

void PKAssetThumbnailStacks::updateConstraints() {
  if (!didSetupConstraints_) {
    for (size_t i = 0; i < thumbnailViews_.size(); ++i) {
      UIView* view = thumbnailViews_[i].get();
      // With a top inset of 4, d is 0, 2 and 4. For a 60 by 60 size the views measure 60, 56 and
      // 52, with bottoms raised 0, 6 and 12, so each one shows 2 points above the one in front.
      double d = static_cast<double>(i) * edgeInsets_.top / 2;
      autoSetPriorityForConstraints(UILayoutPriorityRequired, [&] {
        autoSetDimensionsToSize(view, CGSize{thumbnailSize_.width - 2 * d, thumbnailSize_.height - 2 * d});
      });
      // Position ranks below size, so in a conflict a view moves before it shrinks.
      autoSetPriorityForConstraints(UILayoutPriorityDefaultHigh, [&] {
        autoAlignAxisToSuperviewAxis(view, ALAxisVertical);
        autoPinEdgeToSuperviewEdge(view, ALEdgeBottom, 3 * d);
      });
    }
    didSetupConstraints_ = true;
  }
  UIView::updateConstraints();
}
