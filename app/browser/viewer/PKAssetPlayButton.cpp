// The round play control.
#include "app/browser/viewer/PKAssetPlayButton.h"

#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIVibrancyEffect.h"
#include "platform/uikit/UIVisualEffectView.h"

// Builds a play control from stacked views: a blur with a white vibrancy fill, a dark cover for
// the pressed state and a white glyph on top, all cut to shape by a mask image. The constructor
// makes the views and masks; updateConstraints later takes the control's size from that same mask.
PKAssetPlayButton::PKAssetPlayButton(CGRect frame) : UIControl(frame) {
  setIsAccessibilityElement(true);
  setAccessibilityTraits(UIAccessibilityTraitButton);
  setAccessibilityLabel(PKAssetsPickerLocalizedString("Play"));

  auto blur = UIBlurEffect::effectWithStyle(UIBlurEffectStyleLight);
  blurView_ = newAutoLayoutView<UIVisualEffectView>(blur);
  vibrancyView_ = newAutoLayoutView<UIVisualEffectView>(UIVibrancyEffect::effectForBlurEffect(blur));
  vibrancyFill_ = newAutoLayoutView<UIView>();
  vibrancyFill_->setBackgroundColor(UIColor::whiteColor());
  vibrancyView_->contentView()->addSubview(vibrancyFill_);
  blurView_->contentView()->addSubview(vibrancyView_);
  addSubview(blurView_);

  highlightedView_ = newAutoLayoutView<UIView>();
  highlightedView_->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
  // Starts hidden because a new control is not pressed; setHighlighted switches it from then on.
  highlightedView_->setHidden(true);
  addSubview(highlightedView_);

  colorView_ = newAutoLayoutView<UIView>();
  colorView_->setBackgroundColor(UIColor::whiteColor());
  glyphMask_ = std::make_shared<UIImageView>(pkassetsPickerImageNamed("VideoPlayGlyphMask"));
  // This shared pointer points at the layer but shares ownership of the image view, so the view
  // stays alive as long as its layer serves as the mask.
  colorView_->layer()->setMask(std::shared_ptr<CALayer>(glyphMask_, glyphMask_->layer()));
  addSubview(colorView_);

  buttonMask_ = std::make_shared<UIImageView>(pkassetsPickerImageNamed("VideoPlayButtonMask"));
  layer()->setMask(std::shared_ptr<CALayer>(buttonMask_, buttonMask_->layer()));

  for (UIView* v : std::initializer_list<UIView*>{blurView_.get(), vibrancyView_.get(), vibrancyFill_.get(),
                                                  highlightedView_.get(), colorView_.get()}) {
    // Touches pass through the decorative views and land on the control itself, which then tracks
    // the press.
    v->setUserInteractionEnabled(false);
  }
}

void PKAssetPlayButton::setHighlighted(bool highlighted) {
  UIControl::setHighlighted(highlighted);
  highlightedView_->setHidden(!highlighted);
}

void PKAssetPlayButton::updateConstraints() {
  // UIKit may call this many times; the flag stops a second set of the same constraints from
  // piling up.
  if (!didSetupConstraints_) {
    // The mask image sets the size: one of 60 x 60 points makes a 60 x 60 control, and a missing
    // one gives 0 x 0.
    auto mask = buttonMask_->image();
    autoSetPriorityForConstraints(UILayoutPriorityRequired,
                                  [&] { autoSetDimensionsToSize(this, mask ? mask->size() : CGSize{}); });
    for (UIView* v : std::initializer_list<UIView*>{blurView_.get(), vibrancyView_.get(), vibrancyFill_.get(),
                                                    highlightedView_.get(), colorView_.get()}) {
      // Zero insets make each view fill its own superview, so the nested blur, vibrancy and fill
      // all end up at the control's size.
      autoPinEdgesToSuperviewEdgesWithInsets(v, UIEdgeInsets{});
    }
    didSetupConstraints_ = true;
  }
  // Called last, after the control's own constraints are in place, as UIKit asks of overrides.
  UIControl::updateConstraints();
}
