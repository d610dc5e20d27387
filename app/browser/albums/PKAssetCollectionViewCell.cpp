// A row of the album list.
#include "app/browser/albums/PKAssetCollectionViewCell.h"

#include "app/browser/albums/PKAssetThumbnailStacks.h"
#include "app/browser/cells/PKAssetThumbnailView.h"
#include "app/browser/picker/NSNumberFormatter+PKAssetsPicker.h"
#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/metadata/actions/FormatText.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHObject.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"

// Shows one album as a row: a stack of poster thumbnails, the title and the asset count. The
// constructor builds the subviews once; bind then runs for each album the row is to show, puts
// placeholder artwork in the stack and rewrites both labels, so that a reused row does not keep
// the previous album's content. The real posters are not loaded here: they are set from outside on
// the stack's thumbnail views, after bind. Constraints are made once, in the first
// updateConstraints pass.
PKAssetCollectionViewCell::PKAssetCollectionViewCell(CGSize thumbnailSize, const std::string& reuseIdentifier)
    : UITableViewCell(UITableViewCellStyleDefault, reuseIdentifier), thumbnailSize_(thumbnailSize), count_(PHNotFound) {
  setOpaque(true);
  setIsAccessibilityElement(true);
  textLabel()->setBackgroundColor(backgroundColor());
  setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
  setupViews();
}

void PKAssetCollectionViewCell::setupViews() {
  thumbnailStacks_ = newAutoLayoutView<PKAssetThumbnailStacks>();
  thumbnailStacks_->setThumbnailSize(thumbnailSize_);

  labelsView_ = newAutoLayoutView<UIView>();
  titleLabel_ = newAutoLayoutView<UILabel>();
  countLabel_ = newAutoLayoutView<UILabel>();
  labelsView_->addSubview(titleLabel_);
  labelsView_->addSubview(countLabel_);

  contentView()->addSubview(thumbnailStacks_);
  contentView()->addSubview(labelsView_);
  // Null asks each setter for its default, so the starting look and a later reset come from the
  // same code.
  setTitleFont(nullptr);
  setTitleTextColor(nullptr);
  setCountFont(nullptr);
  setCountTextColor(nullptr);
}

std::shared_ptr<UIFont> PKAssetCollectionViewCell::titleFont() const { return titleLabel_->font(); }
void PKAssetCollectionViewCell::setTitleFont(std::shared_ptr<UIFont> font) {
  titleLabel_->setFont(font ? font : UIFont::preferredFontForTextStyle(UIFontTextStyleBody));
}
std::shared_ptr<UIColor> PKAssetCollectionViewCell::titleTextColor() const { return titleLabel_->textColor(); }
void PKAssetCollectionViewCell::setTitleTextColor(std::shared_ptr<UIColor> color) {
  titleLabel_->setTextColor(color ? color : UIColor::darkTextColor());
}
std::shared_ptr<UIFont> PKAssetCollectionViewCell::countFont() const { return countLabel_->font(); }
void PKAssetCollectionViewCell::setCountFont(std::shared_ptr<UIFont> font) {
  countLabel_->setFont(font ? font : UIFont::preferredFontForTextStyle(UIFontTextStyleCaption1));
}
std::shared_ptr<UIColor> PKAssetCollectionViewCell::countTextColor() const { return countLabel_->textColor(); }
void PKAssetCollectionViewCell::setCountTextColor(std::shared_ptr<UIColor> color) {
  countLabel_->setTextColor(color ? color : UIColor::darkTextColor());
}
// The colour is shown through a plain view made for it; null removes that view instead of leaving
// one without a colour.
void PKAssetCollectionViewCell::setSelectedBackgroundColor(std::shared_ptr<UIColor> color) {
  selectedBackgroundColor_ = std::move(color);
  if (!selectedBackgroundColor_) {
    setSelectedBackgroundView(nullptr);
    return;
  }
  auto view = std::make_shared<UIView>();
  view->setBackgroundColor(selectedBackgroundColor_);
  setSelectedBackgroundView(view);
}

std::string PKAssetCollectionViewCell::placeHolderImageNameOfCollectionSubtype(long long subtype) {
  switch (subtype) {
    case PHAssetCollectionSubtypeAlbumCloudShared: return "GridEmptyAlbumShared";
    case PHAssetCollectionSubtypeSmartAlbumUserLibrary: return "GridEmptyCameraRoll";
    case PHAssetCollectionSubtypeSmartAlbumAllHidden: return "GridHiddenAlbum";
    default: return "GridEmptyAlbum";
  }
}

// Without an album the subtype is taken as 0, which matches no case of the switch and ends in the
// default GridEmptyAlbum artwork.
void PKAssetCollectionViewCell::setupPlaceholderImage() {
  auto image = pkassetsPickerImageNamed(
      placeHolderImageNameOfCollectionSubtype(collection_ ? collection_->assetCollectionSubtype() : 0));
  if (image) image = image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
  for (const auto& view : thumbnailStacks_->thumbnailViews()) {
    view->bind(nullptr, std::shared_ptr<PHAssetCollection>());
    view->setBackgroundImage(image);
  }
}

// The order matters: the placeholder is chosen from collection_, and the accessibility label is
// composed from the two label texts, so it comes after both. A null album gives an empty title.
void PKAssetCollectionViewCell::bind(const std::shared_ptr<PHAssetCollection>& collection, size_t count) {
  collection_ = collection;
  count_ = count;
  setupPlaceholderImage();
  titleLabel_->setText(collection ? collection->localizedTitle() : "");
  // PHNotFound means that no count was taken, which differs from 0: an empty album still gets a
  // count text.
  if (count != PHNotFound) {
    NumberFormatter formatter;
    countLabel_->setText(pkassetsPickerStringFromAssetsCount(formatter, count));
  } else {
    countLabel_->setText("");  // a reused row shows no stale count
  }
  setAccessibilityLabel(cellAccessibilityLabel());
  setNeedsUpdateConstraints();
  updateConstraintsIfNeeded();
}

void PKAssetCollectionViewCell::setHighlightedAnimated(bool highlighted, bool animated) {
  UITableViewCell::setHighlightedAnimated(highlighted, animated);
  thumbnailStacks_->setHighlighted(highlighted);
}

// Selection and highlighting write the same state of the stack, so whichever of the two methods
// runs last decides how the posters look.
void PKAssetCollectionViewCell::setSelectedAnimated(bool selected, bool animated) {
  UITableViewCell::setSelectedAnimated(selected, animated);
  thumbnailStacks_->setHighlighted(selected);
}

// Reads the labels, not the album, so it is current only once both texts are set. With the format
// left as "%@ Photos", the title "Trips" and the count text "12" give "Trips,12 Photos"; without a
// count the result is "Trips, Photos".
std::string PKAssetCollectionViewCell::cellAccessibilityLabel() const {
  return titleLabel_->text() + "," + formatText(PKAssetsPickerLocalizedString("%@ Photos"), {countLabel_->text()});
}

void PKAssetCollectionViewCell::updateConstraints() {
  if (!didSetupConstraints_) {
    UIView* content = contentView().get();
    UIView* stacks = thumbnailStacks_.get();
    UIView* labels = labelsView_.get();
    autoCreateAndInstallConstraints([&] {
      autoSetDimension(stacks, ALDimensionWidth, thumbnailSize_.width);
      // The inset is added to the height alone: a 70 by 70 thumbnail with a top inset of 4 gives a
      // stack 70 wide and 74 high.
      autoSetDimension(stacks, ALDimensionHeight, thumbnailSize_.height + thumbnailStacks_->edgeInsets().top);
      autoConstrainAttribute(stacks, ALEdgeLeading, ALEdgeLeading, content, 16);
      autoConstrainAttribute(stacks, ALAxisHorizontal, ALAxisHorizontal, content);
      autoPinEdge(labels, ALEdgeLeading, ALEdgeTrailing, stacks, labels->layoutMargins().left);
      autoConstrainAttribute(labels, ALEdgeTrailing, ALEdgeTrailing, content);
      autoConstrainAttribute(labels, ALAxisHorizontal, ALAxisHorizontal, content);
      autoPinEdgeToSuperviewEdge(titleLabel_.get(), ALEdgeTop);
      autoPinEdgeToSuperviewEdge(titleLabel_.get(), ALEdgeLeading);
      autoPinEdgeToSuperviewEdge(titleLabel_.get(), ALEdgeTrailing);
      // The negative offset puts the title's bottom above the count's top, by the count label's
      // top margin: a margin of 8 leaves a gap of 8 points.
      autoPinEdge(titleLabel_.get(), ALEdgeBottom, ALEdgeTop, countLabel_.get(), -countLabel_->layoutMargins().top);
      autoPinEdgeToSuperviewEdge(countLabel_.get(), ALEdgeLeading);
      autoPinEdgeToSuperviewEdge(countLabel_.get(), ALEdgeTrailing);
      // With the title pinned to the top and the count to the bottom, labelsView_ takes its height
      // from the two labels and can be centred in the row as a block.
      autoPinEdgeToSuperviewEdge(countLabel_.get(), ALEdgeBottom);
    });
    didSetupConstraints_ = true;
  }
  UITableViewCell::updateConstraints();
}
