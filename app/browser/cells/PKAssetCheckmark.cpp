// The selection mark.
#include "app/browser/cells/PKAssetCheckmark.h"

#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

// Builds a selection mark that ignores touches, so taps go to what lies beneath. The view takes
// its size from the shadow image through constraints, while the label gets a frame computed from
// that image at construction. The label stays blank until a caller sets its text through
// indexLabel().
PKAssetCheckmark::PKAssetCheckmark(CGRect frame) : UIView(frame) {
  setUserInteractionEnabled(false);
  setIsAccessibilityElement(false);
  setupViews();
  setNeedsUpdateConstraints();
}

void PKAssetCheckmark::setupViews() {
  auto shadow = pkassetsPickerImageNamed("CheckmarkShadow");
  shadowImageView_ = std::make_shared<UIImageView>(shadow);
  shadowImageView_->setUserInteractionEnabled(false);
  addSubview(shadowImageView_);

  // Leaves 5 points on each side: a shadow 34 wide gives a label of 24. Without an image the
  // result is -10, which the next line raises to 0.
  double side = (shadow ? shadow->size().width : 0) - 10;
  if (side < 0) side = 0;
  indexLabel_ = std::make_shared<UILabel>(CGRectMake(5, 5, side, side));
  indexLabel_->setUserInteractionEnabled(false);
  indexLabel_->setTextColor(UIColor::whiteColor());
  indexLabel_->setTextAlignment(NSTextAlignmentCenter);
  indexLabel_->setNumberOfLines(1);
  // Longer numbers shrink to stay inside the circle.
  indexLabel_->setAdjustsFontSizeToFitWidth(true);
  indexLabel_->setClipsToBounds(true);
  // Half the side turns the square into a circle; clipping cuts the blue background to it.
  indexLabel_->layer()->setCornerRadius(side / 2);
  indexLabel_->setBackgroundColor(UIColor::colorWithRed(0, 122 / 255.0, 1, 1));
  indexLabel_->setText("");
  addSubview(indexLabel_);
}

void PKAssetCheckmark::updateConstraints() {
  if (!didSetupConstraints_) {
    CGSize size = shadowImageView_->image() ? shadowImageView_->image()->size() : CGSize{};
    autoSetPriorityForConstraints(UILayoutPriorityRequired, [&] { autoSetDimensionsToSize(this, size); });
    autoPinEdgesToSuperviewEdgesWithInsets(shadowImageView_.get(), UIEdgeInsets{});
    didSetupConstraints_ = true;
  }
  UIView::updateConstraints();
}
