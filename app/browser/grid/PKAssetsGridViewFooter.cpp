// The grid's footer.
#include "app/browser/grid/PKAssetsGridViewFooter.h"

#include "app/browser/picker/NSNumberFormatter+PKAssetsPicker.h"
#include "app/metadata/actions/FormatText.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/photos/PHAsset.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"

// Builds a centred label and fills it with the localized photo and video counts. bind counts the
// two media types, lets footerText choose the wording and hides the footer when there are no
// assets. Font and colour are kept in the label alone, so label_ must exist before either setter
// runs; the constructor then passes null to both to apply their defaults.
PKAssetsGridViewFooter::PKAssetsGridViewFooter(CGRect frame) : UICollectionReusableView(frame) {
  label_ = newAutoLayoutView<UILabel>();
  label_->setTextAlignment(NSTextAlignmentCenter);
  addSubview(label_);
  setFont(nullptr);
  setTextColor(nullptr);
}

std::shared_ptr<UIFont> PKAssetsGridViewFooter::font() const { return label_->font(); }
// Null brings back the body text style, so there is no way to leave the label without a font
// through this setter.
void PKAssetsGridViewFooter::setFont(std::shared_ptr<UIFont> font) {
  label_->setFont(font ? font : UIFont::preferredFontForTextStyle(UIFontTextStyleBody));
}
std::shared_ptr<UIColor> PKAssetsGridViewFooter::textColor() const { return label_->textColor(); }
void PKAssetsGridViewFooter::setTextColor(std::shared_ptr<UIColor> color) {
  label_->setTextColor(color ? color : UIColor::darkTextColor());
}

// Zero counts are left out of the text: 12 and 3 choose the two-part string, 0 and 3 the videos
// string, and 0 and 0 give an empty one.
std::string PKAssetsGridViewFooter::footerText(size_t photos, size_t videos) {
  NumberFormatter formatter;
  std::string p = pkassetsPickerStringFromAssetsCount(formatter, photos);
  std::string v = pkassetsPickerStringFromAssetsCount(formatter, videos);
  if (photos > 0 && videos > 0) return formatText(PKAssetsPickerLocalizedString("%@ Photos, %@ Videos"), {p, v});
  if (photos > 0) return formatText(PKAssetsPickerLocalizedString("%@ Photos"), {p});
  if (videos > 0) return formatText(PKAssetsPickerLocalizedString("%@ Videos"), {v});
  return "";
}

void PKAssetsGridViewFooter::bind(const PHFetchResultRef<PHAsset>& fetchResult) {
  size_t photos = fetchResult ? fetchResult->countOfAssetsWithMediaType(PHAssetMediaTypeImage) : 0;
  size_t videos = fetchResult ? fetchResult->countOfAssetsWithMediaType(PHAssetMediaTypeVideo) : 0;
  label_->setText(footerText(photos, videos));
  // Goes by the total count and not by the text, so a null or empty result hides the footer.
  setHidden(!fetchResult || fetchResult->count() == 0);
  setNeedsUpdateConstraints();
  updateConstraintsIfNeeded();
}

void PKAssetsGridViewFooter::updateConstraints() {
  // Constraint passes recur, since bind asks for one each time; without the flag every pass would
  // add the same edge constraints again.
  if (!didSetupConstraints_) {
    autoPinEdgesToSuperviewMargins(label_.get());
    didSetupConstraints_ = true;
  }
  // UIKit expects the base class to be called last, after the view's own constraints are in place.
  UICollectionReusableView::updateConstraints();
}
