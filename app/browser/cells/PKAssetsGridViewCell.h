// The asset grid's cell: the thumbnail as background, then the disabled, highlighted and
// selected veils, the last carrying the selection mark in the bottom-right corner.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UICollectionView.h"

class PHAsset;
class PKAssetCheckmark;
class PKAssetThumbnailView;
class UIImageView;

class PKAssetsGridViewCell : public UICollectionViewCell {
 public:
  explicit PKAssetsGridViewCell(CGRect frame = CGRectZero);

  const std::shared_ptr<PHAsset>& asset() const { return asset_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  void setHighlighted(bool highlighted) override;
  void setSelected(bool selected) override;
  // The checkmark's number ("%d").
  void setIndex(int index);
  // Stores the asset; the image comes later through the thumbnail view.
  void bind(const std::shared_ptr<PHAsset>& asset);
  // The thumbnail view shown as the cell's background.
  std::shared_ptr<PKAssetThumbnailView> thumbnailView() const;
  // The accessibility label of the asset.
  std::string cellAccessibilityLabel() const;

  const std::shared_ptr<PKAssetCheckmark>& checkmark() const { return checkmark_; }
  const std::shared_ptr<UIImageView>& disabledImageView() const { return disabledImageView_; }
  const std::shared_ptr<UIView>& disabledView() const { return disabledView_; }
  const std::shared_ptr<UIView>& highlightedView() const { return highlightedView_; }
  const std::shared_ptr<UIView>& selectedView() const { return selectedView_; }
  bool didSetupConstraints() const { return didSetupConstraints_; }

  void updateConstraints() override;
  void layoutSubviews() override;

 private:
  void setupViews();

  std::shared_ptr<PHAsset> asset_;
  bool enabled_ = true;
  std::shared_ptr<PKAssetCheckmark> checkmark_;
  std::shared_ptr<UIImageView> disabledImageView_;
  std::shared_ptr<UIView> disabledView_;
  std::shared_ptr<UIView> highlightedView_;
  std::shared_ptr<UIView> selectedView_;
  bool didSetupConstraints_ = false;
};

// How an asset reads to accessibility: its kind, its file name and, for a video, its duration.
std::string pkassetsPickerAccessibilityLabel(const PHAsset& asset);
