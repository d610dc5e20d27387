// A thumbnail: the image (aspect fill) over a grey, tinted placeholder, with the type overlay for
// videos and badged smart albums. It fetches nothing itself.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

class PHAsset;
class PHAssetCollection;
class PKAssetThumbnailOverlay;
class UIImage;
class UIImageView;

class PKAssetThumbnailView : public UIView {
 public:
  explicit PKAssetThumbnailView(CGRect frame = CGRectZero);

  bool showsDuration() const { return showsDuration_; }
  void setShowsDuration(bool shows) { showsDuration_ = shows; }
  const std::shared_ptr<UIImage>& backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(std::shared_ptr<UIImage> image);
  const std::shared_ptr<PKAssetThumbnailOverlay>& overlay() const { return overlay_; }
  const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<UIImageView>& backgroundView() const { return backgroundView_; }
  bool didSetupConstraints() const { return didSetupConstraints_; }

  void setBounds(CGRect bounds) override;
  // Shows the image (the placeholder hides exactly when there is one) with the asset's overlay.
  void bind(const std::shared_ptr<UIImage>& image, const std::shared_ptr<PHAsset>& asset);
  // The same with the album's overlay.
  void bind(const std::shared_ptr<UIImage>& image, const std::shared_ptr<PHAssetCollection>& assetCollection);

  void updateConstraints() override;

 private:
  void setupViews();
  void setupOverlayForAsset(const std::shared_ptr<PHAsset>& asset);
  void setupOverlayForAssetCollection(const std::shared_ptr<PHAssetCollection>& assetCollection);
  void addOverlayIfNeeded();
  void removeOverlay();
  void showImage(const std::shared_ptr<UIImage>& image);

  bool showsDuration_ = true;
  std::shared_ptr<UIImage> backgroundImage_;
  std::shared_ptr<PKAssetThumbnailOverlay> overlay_;
  std::shared_ptr<UIImageView> imageView_;
  std::shared_ptr<UIImageView> backgroundView_;
  bool didSetupConstraints_ = false;
};
