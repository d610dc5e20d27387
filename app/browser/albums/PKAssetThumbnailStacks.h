// Three thumbnail views stacked as an album's poster: the front one full size at the bottom, the
// two behind it smaller and raised.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

class PKAssetThumbnailView;

class PKAssetThumbnailStacks : public UIView {
 public:
  explicit PKAssetThumbnailStacks(CGRect frame = CGRectZero);

  // Index 0 is in front.
  const std::vector<std::shared_ptr<PKAssetThumbnailView>>& thumbnailViews() const { return thumbnailViews_; }
  CGSize thumbnailSize() const { return thumbnailSize_; }
  void setThumbnailSize(CGSize size);
  UIEdgeInsets edgeInsets() const { return edgeInsets_; }
  void setEdgeInsets(UIEdgeInsets insets) { edgeInsets_ = insets; }
  std::shared_ptr<PKAssetThumbnailView> thumbnailAtIndex(size_t index) const;
  void setHighlighted(bool highlighted);
  bool didSetupConstraints() const { return didSetupConstraints_; }

  void updateConstraints() override;

 private:
  std::vector<std::shared_ptr<PKAssetThumbnailView>> thumbnailViews_;
  CGSize thumbnailSize_;
  UIEdgeInsets edgeInsets_{4, 0, 0, 0};
  bool didSetupConstraints_ = false;
};
