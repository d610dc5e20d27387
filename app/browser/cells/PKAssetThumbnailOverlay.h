// The bottom strip over a thumbnail: a gradient, a white type badge and, for videos, the duration.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIView.h"

class PHAsset;
class PHAssetCollection;
class UIImage;
class UIImageView;
class UILabel;

class PKAssetThumbnailOverlay : public UIView {
 public:
  explicit PKAssetThumbnailOverlay(CGRect frame = CGRectZero);

  const std::shared_ptr<UIImageView>& gradient() const { return gradient_; }
  const std::shared_ptr<UIImageView>& badge() const { return badge_; }
  const std::shared_ptr<UILabel>& duration() const { return duration_; }
  bool didSetupConstraints() const { return didSetupConstraints_; }

  // Badge and its margins for the asset, the duration text (nil clears it), constraints at once.
  void bind(const std::shared_ptr<PHAsset>& asset, const std::optional<std::string>& duration);
  // Badge for the album, margins 4 on every side, no duration, constraints at once.
  void bind(const std::shared_ptr<PHAssetCollection>& assetCollection);

  static std::shared_ptr<UIImage> imageForAsset(const PHAsset& asset);
  static UIEdgeInsets layoutMarginsForAsset(const PHAsset& asset);
  static std::shared_ptr<UIImage> imageForAssetCollection(const PHAssetCollection& assetCollection);
  static UIEdgeInsets layoutMarginsForAssetCollection(const PHAssetCollection& assetCollection);
  // The badge image name for an album subtype, "" when it has none.
  static std::string badgeNameForAssetCollectionSubtype(long long subtype);

  void updateConstraints() override;

 private:
  void setupViews();
  void updateConstraintsNow();

  std::shared_ptr<UIImageView> gradient_;
  std::shared_ptr<UIImageView> badge_;
  std::shared_ptr<UILabel> duration_;
  bool didSetupConstraints_ = false;
};
