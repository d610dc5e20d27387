// The asset grid's cell.
#include "app/browser/cells/PKAssetsGridViewCell.h"

#include <cstdio>

#include "app/browser/cells/PKAssetCheckmark.h"
#include "app/browser/cells/PKAssetThumbnailView.h"
#include "app/browser/picker/NSDateFormatter+PKAssetsPicker.h"
#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/photos/PHAsset.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

// Builds the layered views of a photo grid cell and the text that accessibility reads for it. The
// constructor creates the thumbnail background and three hidden veils, so the state setters can
// use them without null tests and merely show or hide one each. Binding stores the asset, derives
// the label from its kind, duration and name, and asks for a constraint pass. The picture arrives
// separately, through the thumbnail view that the grid fetches from the cell.
std::string pkassetsPickerAccessibilityLabel(const PHAsset& asset) {
  std::string name = fn(asset);
  if (pkassetsPickerIsVideo(asset)) {
    DateFormatter formatter;
    std::string text = "Video, " + pkassetsPickerStringFromTimeInterval(formatter, asset.duration());
    return name.empty() ? text : text + ", " + name;
  }
  // An asset that is neither video nor photo is read as "Asset". A photo named a.jpg gives "Photo,
  // a.jpg", and one without a name just "Photo", with no trailing comma.
  std::string kind = pkassetsPickerIsPhoto(asset) ? "Photo" : "Asset";
  return name.empty() ? kind : kind + ", " + name;
}

PKAssetsGridViewCell::PKAssetsGridViewCell(CGRect frame) : UICollectionViewCell(frame) {
  setOpaque(true);
  setIsAccessibilityElement(true);
  setAccessibilityTraits(UIAccessibilityTraitImage);
  setupViews();
}

void PKAssetsGridViewCell::setupViews() {
  setBackgroundView(std::make_shared<PKAssetThumbnailView>(bounds()));

  // The order of the addSubview calls is the stacking order, so the selected veil and its mark lie
  // above the other two.
  disabledView_ = newAutoLayoutView<UIView>();
  disabledView_->setBackgroundColor(UIColor::colorWithWhite(1, 0.8));
  disabledView_->setHidden(true);
  auto glyph = pkassetsPickerImageNamed("GridDisabledAsset");
  disabledImageView_ = newAutoLayoutView<UIImageView>();
  // Template rendering discards the glyph's own colours and paints its shape in the tint colour
  // set below.
  disabledImageView_->setImage(glyph ? glyph->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate) : nullptr);
  disabledImageView_->setTintColor(UIColor::colorWithRed(164 / 255.0, 164 / 255.0, 164 / 255.0, 1));
  disabledView_->addSubview(disabledImageView_);
  addSubview(disabledView_);

  highlightedView_ = newAutoLayoutView<UIView>();
  highlightedView_->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
  highlightedView_->setHidden(true);
  addSubview(highlightedView_);

  selectedView_ = newAutoLayoutView<UIView>();
  selectedView_->setBackgroundColor(UIColor::colorWithWhite(1, 0.3));
  selectedView_->setHidden(true);
  checkmark_ = newAutoLayoutView<PKAssetCheckmark>();
  selectedView_->addSubview(checkmark_);
  addSubview(selectedView_);
}

void PKAssetsGridViewCell::updateConstraints() {
  // Constraints are added only on the first pass; without the flag every later pass would install
  // a second set.
  if (!didSetupConstraints_) {
    autoSetPriorityForConstraints(UILayoutPriorityRequired, [&] {
      if (auto thumb = backgroundView()) {
        thumb->setTranslatesAutoresizingMaskIntoConstraints(false);
        autoPinEdgesToSuperviewEdgesWithInsets(thumb.get(), UIEdgeInsets{});
      }
      autoPinEdgesToSuperviewEdgesWithInsets(disabledView_.get(), UIEdgeInsets{});
      autoPinEdgesToSuperviewEdgesWithInsets(highlightedView_.get(), UIEdgeInsets{});
      autoPinEdgesToSuperviewEdgesWithInsets(selectedView_.get(), UIEdgeInsets{});
    });
    autoCenterInSuperview(disabledImageView_.get());
    autoPinEdgeToSuperviewEdge(checkmark_.get(), NSLayoutAttributeBottom, 0);
    autoPinEdgeToSuperviewEdge(checkmark_.get(), NSLayoutAttributeRight, 0);
    didSetupConstraints_ = true;
  }
  UICollectionViewCell::updateConstraints();
}

void PKAssetsGridViewCell::layoutSubviews() {
  UICollectionViewCell::layoutSubviews();
  // What the edge constraints resolve to: every veil covers the cell, the mark sits bottom-right.
  CGRect b = bounds();
  for (UIView* veil : std::initializer_list<UIView*>{disabledView_.get(), highlightedView_.get(), selectedView_.get()})
    veil->setFrame(b);
  // The mark takes the size of its shadow image: in a 100 by 100 cell a 28 by 28 image puts it at
  // (72, 72). Without an image the size is zero and the mark collapses into the corner.
  CGSize mark = checkmark_->shadowImageView()->image() ? checkmark_->shadowImageView()->image()->size() : CGSize{};
  checkmark_->setFrame(CGRectMake(b.size.width - mark.width, b.size.height - mark.height, mark.width, mark.height));
  checkmark_->shadowImageView()->setFrame(CGRectMake(0, 0, mark.width, mark.height));
}

// Changes only the flag and the veil. Taps are refused by the grid, which reads isEnabled() before
// it allows a selection.
void PKAssetsGridViewCell::setEnabled(bool enabled) {
  enabled_ = enabled;
  disabledView_->setHidden(enabled);
}

void PKAssetsGridViewCell::setHighlighted(bool highlighted) {
  UICollectionViewCell::setHighlighted(highlighted);
  highlightedView_->setHidden(!highlighted);
}

// Leaves the number alone; whoever selects the cell also has to call setIndex.
void PKAssetsGridViewCell::setSelected(bool selected) {
  UICollectionViewCell::setSelected(selected);
  selectedView_->setHidden(!selected);
}

void PKAssetsGridViewCell::setIndex(int index) {
  // The longest int, a minus sign and ten digits, needs 12 bytes with the terminator, so 16 always
  // suffice.
  char text[16];
  std::snprintf(text, sizeof text, "%d", index);
  checkmark_->indexLabel()->setText(text);
}

// Does not touch the thumbnail, so a reused cell keeps its old picture until the new request
// delivers one.
void PKAssetsGridViewCell::bind(const std::shared_ptr<PHAsset>& asset) {
  asset_ = asset;
  setAccessibilityLabel(cellAccessibilityLabel());
  setNeedsUpdateConstraints();
  updateConstraintsIfNeeded();
}

// Null if the background view has been replaced by one of another type, so callers test the
// result.
std::shared_ptr<PKAssetThumbnailView> PKAssetsGridViewCell::thumbnailView() const {
  return std::dynamic_pointer_cast<PKAssetThumbnailView>(backgroundView());
}

std::string PKAssetsGridViewCell::cellAccessibilityLabel() const {
  return asset_ ? pkassetsPickerAccessibilityLabel(*asset_) : "";
}
