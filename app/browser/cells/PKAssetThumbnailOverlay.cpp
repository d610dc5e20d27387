// The thumbnail's bottom strip: gradient, type badge, duration.
#include "app/browser/cells/PKAssetThumbnailOverlay.h"

#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace {
// Builds the strip over a thumbnail and fills it for an asset or an album. Each bind sets the
// badge image, its margins and the duration text, then forces a constraint pass. Only the first
// pass pins the subviews, and it reads the badge margins, so bind has to set them before asking
// for it. The badge is picked by static functions that need no overlay: those for assets test the
// kind of video, those for albums switch on the subtype.
std::shared_ptr<UIImage> templateImage(const std::string& name) {
  // An empty name yields no image and skips the lookup; a name without an image also ends in null.
  if (name.empty()) return nullptr;
  auto image = pkassetsPickerImageNamed(name);
  return image ? image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate) : nullptr;
}
constexpr long kTruncateTail = 4;
}  // namespace

PKAssetThumbnailOverlay::PKAssetThumbnailOverlay(CGRect frame) : UIView(frame) {
  setOpaque(false);
  setClipsToBounds(true);
  setIsAccessibilityElement(false);
  setupViews();
  setNeedsUpdateConstraints();
}

void PKAssetThumbnailOverlay::setupViews() {
  gradient_ = newAutoLayoutView<UIImageView>();
  gradient_->setImage(pkassetsPickerImageNamed("GridGradient"));
  addSubview(gradient_);

  badge_ = newAutoLayoutView<UIImageView>();
  // The tint colours only template images, which is why templateImage converts each badge.
  badge_->setTintColor(UIColor::whiteColor());
  addSubview(badge_);

  duration_ = newAutoLayoutView<UILabel>();
  duration_->setFont(UIFont::preferredFontForTextStyle(UIFontTextStyleCaption2));
  duration_->setTextColor(UIColor::whiteColor());
  duration_->setLineBreakMode(kTruncateTail);
  duration_->setLayoutMargins(UIEdgeInsets{2.5, 2.5, 2.5, 2.5});
  addSubview(duration_);
}

void PKAssetThumbnailOverlay::updateConstraints() {
  if (!didSetupConstraints_) {
    // The insets are read now, at the first bind of this overlay; later binds do not move them.
    double gradientHeight = gradient_->image() ? gradient_->image()->size().height : 0;
    // Left, right and bottom are pinned and the height is fixed, so the gradient hugs the bottom
    // edge at its image's own height. With no image it collapses to 0.
    autoPinEdgesToSuperviewEdgesWithInsetsExcludingEdge(gradient_.get(), UIEdgeInsets{}, NSLayoutAttributeTop);
    autoSetDimension(gradient_.get(), NSLayoutAttributeHeight, gradientHeight);
    autoPinEdgeToSuperviewEdge(badge_.get(), NSLayoutAttributeLeft, badge_->layoutMargins().left);
    autoPinEdgeToSuperviewEdge(badge_.get(), NSLayoutAttributeBottom, badge_->layoutMargins().bottom);
    autoPinEdgeToSuperviewEdge(duration_.get(), NSLayoutAttributeRight, duration_->layoutMargins().right);
    autoPinEdgeToSuperviewEdge(duration_.get(), NSLayoutAttributeBottom, duration_->layoutMargins().bottom);
    didSetupConstraints_ = true;
  }
  UIView::updateConstraints();
}

// updateConstraintsIfNeeded acts only on a view marked as needing it, so the mark comes first.
void PKAssetThumbnailOverlay::updateConstraintsNow() {
  setNeedsUpdateConstraints();
  updateConstraintsIfNeeded();
}

// All three values are written on each call, so nothing from an earlier bind remains. A null asset
// clears the badge and sets its margins to 0.
void PKAssetThumbnailOverlay::bind(const std::shared_ptr<PHAsset>& asset, const std::optional<std::string>& duration) {
  badge_->setImage(asset ? imageForAsset(*asset) : nullptr);
  badge_->setLayoutMargins(asset ? layoutMarginsForAsset(*asset) : UIEdgeInsets{});
  duration_->setText(duration.value_or(""));
  updateConstraintsNow();
}

void PKAssetThumbnailOverlay::bind(const std::shared_ptr<PHAssetCollection>& assetCollection) {
  badge_->setImage(assetCollection ? imageForAssetCollection(*assetCollection) : nullptr);
  // The same 4 points as layoutMarginsForAssetCollection, written out here, so a change to one has
  // to be repeated in the other. A null album gets them too.
  badge_->setLayoutMargins(UIEdgeInsets{4, 4, 4, 4});
  duration_->setText("");
  updateConstraintsNow();
}

// The narrower kinds are tested first; a plain video test at the top would claim any slo-mo or
// time-lapse clip that also counts as a video. Anything else gets no badge.
std::shared_ptr<UIImage> PKAssetThumbnailOverlay::imageForAsset(const PHAsset& asset) {
  if (pkassetsPickerIsHighFrameRateVideo(asset)) return templateImage("BadgeSloMoSmall");
  if (pkassetsPickerIsTimelapseVideo(asset)) return templateImage("BadgeTimelapseSmall");
  if (pkassetsPickerIsVideo(asset)) return templateImage("BadgeVideoSmall");
  return nullptr;
}

// Follows the same order of kinds as imageForAsset, so margin and badge match: 2.5 for slo-mo and
// time-lapse, 4.5 for other videos, 0 for the rest.
UIEdgeInsets PKAssetThumbnailOverlay::layoutMarginsForAsset(const PHAsset& asset) {
  double m = 0;
  if (pkassetsPickerIsHighFrameRateVideo(asset) || pkassetsPickerIsTimelapseVideo(asset)) {
    m = 2.5;
  } else if (pkassetsPickerIsVideo(asset)) {
    m = 4.5;
  }
  return UIEdgeInsets{m, m, m, m};
}

// A subtype gets a badge only through a case here; the others reach the default, and
// imageForAssetCollection then returns null.
std::string PKAssetThumbnailOverlay::badgeNameForAssetCollectionSubtype(long long subtype) {
  switch (subtype) {
    case PHAssetCollectionSubtypeSmartAlbumUserLibrary: return "BadgeAllPhotos";
    case PHAssetCollectionSubtypeSmartAlbumPanoramas: return "BadgePanorama";
    case PHAssetCollectionSubtypeSmartAlbumVideos: return "BadgeVideo";
    case PHAssetCollectionSubtypeSmartAlbumFavorites: return "BadgeFavorites";
    case PHAssetCollectionSubtypeSmartAlbumTimelapses: return "BadgeTimelapse";
    case PHAssetCollectionSubtypeSmartAlbumRecentlyAdded: return "BadgeLastImport";
    case PHAssetCollectionSubtypeSmartAlbumBursts: return "BadgeBurst";
    case PHAssetCollectionSubtypeSmartAlbumSlomoVideos: return "BadgeSlomo";
    default: return "";
  }
}

std::shared_ptr<UIImage> PKAssetThumbnailOverlay::imageForAssetCollection(const PHAssetCollection& assetCollection) {
  return templateImage(badgeNameForAssetCollectionSubtype(assetCollection.assetCollectionSubtype()));
}

UIEdgeInsets PKAssetThumbnailOverlay::layoutMarginsForAssetCollection(const PHAssetCollection& assetCollection) {
  (void)assetCollection;
  return UIEdgeInsets{4, 4, 4, 4};
}
