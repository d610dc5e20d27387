// A thumbnail with its placeholder and overlay.
#include "app/browser/cells/PKAssetThumbnailView.h"

#include "app/browser/cells/PKAssetThumbnailOverlay.h"
#include "app/browser/picker/NSDateFormatter+PKAssetsPicker.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImageView.h"

// Shows an image over a centred placeholder, with an overlay on top for videos and most smart
// albums. Each bind first creates, refills or removes the overlay, then sets the image and shows
// the placeholder only when there is none. The two image views are permanent and pinned once by
// constraints. The overlay comes and goes, so it is placed by frame and setBounds keeps it in
// step.
PKAssetThumbnailView::PKAssetThumbnailView(CGRect frame) : UIView(frame) {
  setOpaque(true);
  setClipsToBounds(true);
  setIsAccessibilityElement(false);
  setupViews();
  setNeedsUpdateConstraints();
}

void PKAssetThumbnailView::setupViews() {
  setBackgroundColor(UIColor::colorWithRed(235 / 255.0, 235 / 255.0, 235 / 255.0, 1));
  backgroundView_ = newAutoLayoutView<UIImageView>();
  backgroundView_->setContentMode(UIViewContentModeCenter);
  backgroundView_->setTintColor(UIColor::colorWithRed(164 / 255.0, 164 / 255.0, 164 / 255.0, 1));
  addSubview(backgroundView_);
  imageView_ = newAutoLayoutView<UIImageView>();
  // Aspect fill can spill past the edges; the clipping set in the constructor cuts it off.
  imageView_->setContentMode(UIViewContentModeScaleAspectFill);
  addSubview(imageView_);
}

void PKAssetThumbnailView::updateConstraints() {
  if (!didSetupConstraints_) {
    autoPinEdgesToSuperviewEdgesWithInsets(backgroundView_.get(), UIEdgeInsets{});
    autoPinEdgesToSuperviewEdgesWithInsets(imageView_.get(), UIEdgeInsets{});
    didSetupConstraints_ = true;
  }
  UIView::updateConstraints();
}

void PKAssetThumbnailView::setBackgroundImage(std::shared_ptr<UIImage> image) {
  backgroundImage_ = std::move(image);
  backgroundView_->setImage(backgroundImage_);
}

void PKAssetThumbnailView::setBounds(CGRect bounds) {
  UIView::setBounds(bounds);
  if (overlay_) {
    // A subview's frame is measured in its parent's bounds, so the same rectangle makes the
    // overlay cover the whole view.
    overlay_->setFrame(bounds);
    overlay_->setNeedsDisplay();
  }
}

// Reuses an overlay that is already there, so repeated binds do not stack up several.
void PKAssetThumbnailView::addOverlayIfNeeded() {
  if (overlay_) return;
  overlay_ = std::make_shared<PKAssetThumbnailOverlay>(bounds());
  addSubview(overlay_);
}

void PKAssetThumbnailView::removeOverlay() {
  if (!overlay_) return;
  overlay_->removeFromSuperview();
  // Clearing the pointer matters as much as leaving the superview: addOverlayIfNeeded and
  // setBounds both test it.
  overlay_.reset();
}

// A still photo or null asset removes the overlay, so a reused view does not keep the last video's
// badge.
void PKAssetThumbnailView::setupOverlayForAsset(const std::shared_ptr<PHAsset>& asset) {
  if (asset && pkassetsPickerIsVideo(*asset)) {
    addOverlayIfNeeded();
    // Stays empty when durations are off, as in the album poster stack; the overlay then shows the
    // badge with blank text.
    std::optional<std::string> duration;
    if (showsDuration_) {
      DateFormatter formatter;
      duration = pkassetsPickerStringFromTimeInterval(formatter, asset->duration());
    }
    overlay_->bind(asset, duration);
  } else {
    removeOverlay();
  }
}

// Ordinary albums, the hidden album and null get no overlay. A smart album without a badge of its
// own still gets the gradient.
void PKAssetThumbnailView::setupOverlayForAssetCollection(const std::shared_ptr<PHAssetCollection>& assetCollection) {
  if (assetCollection && assetCollection->assetCollectionType() == PHAssetCollectionTypeSmartAlbum &&
      assetCollection->assetCollectionSubtype() != PHAssetCollectionSubtypeSmartAlbumAllHidden) {
    addOverlayIfNeeded();
    overlay_->bind(assetCollection);
  } else {
    removeOverlay();
  }
}

void PKAssetThumbnailView::showImage(const std::shared_ptr<UIImage>& image) {
  imageView_->setImage(image);
  // A null image brings the placeholder back.
  backgroundView_->setHidden(image != nullptr);
  setNeedsUpdateConstraints();
  updateConstraintsIfNeeded();
}

void PKAssetThumbnailView::bind(const std::shared_ptr<UIImage>& image, const std::shared_ptr<PHAsset>& asset) {
  setupOverlayForAsset(asset);
  showImage(image);
}

// The two overloads differ only in the second pointer's type, so a bare nullptr there is
// ambiguous; pass a typed null pointer.
void PKAssetThumbnailView::bind(const std::shared_ptr<UIImage>& image,
                                const std::shared_ptr<PHAssetCollection>& assetCollection) {
  setupOverlayForAssetCollection(assetCollection);
  showImage(image);
}
