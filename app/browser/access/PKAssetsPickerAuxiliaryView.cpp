// The common frame of the picker's auxiliary screens.
#include "app/browser/access/PKAssetsPickerAuxiliaryView.h"

#include "app/metadata/catalogue/PickerStrings.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"

// Builds and lays out a column of title, message and button that subclasses fill with their own
// text and tap action. A subclass calls setupLabelsAndButton from its constructor to create the
// three subviews; their constraints wait for the first updateConstraints pass that finds a
// superview, because they centre this view inside it. Two virtual methods vary the result: action
// runs on a tap, and setupTitleConstraints decides what the title hangs from.
PKAssetsPickerAuxiliaryView::PKAssetsPickerAuxiliaryView() : UIView(CGRectZero) {}

std::shared_ptr<UIColor> PKAssetsPickerAuxiliaryView::slateGreyColor() {
  return UIColor::colorWithRed(0.5058824f, 0.5333334f, 0.5803922f, 1);
}

std::shared_ptr<UIColor> PKAssetsPickerAuxiliaryView::lightGreyColor() {
  return UIColor::colorWithRed(0.6f, 0.6f, 0.6f, 1);
}

// Scales the preferred body size by 1.7, so the title follows the user's text-size setting as it
// is at the call: a body size of 17 points gives 28.9.
std::shared_ptr<UIFont> PKAssetsPickerAuxiliaryView::largeTitleFont() {
  auto descriptor = UIFontDescriptor::preferredFontDescriptorWithTextStyle(UIFontTextStyleBody);
  return UIFont::fontWithDescriptor(*descriptor, descriptor->pointSize() * 1.7);
}

std::shared_ptr<UIFont> PKAssetsPickerAuxiliaryView::bodyFont() {
  return UIFont::preferredFontForTextStyle(UIFontTextStyleBody);
}

void PKAssetsPickerAuxiliaryView::setupLabelsAndButton(const std::string& title,
                                                       const std::shared_ptr<UIColor>& titleColor,
                                                       const std::shared_ptr<UIFont>& titleFont, long titleLines,
                                                       const std::string& message,
                                                       const std::shared_ptr<UIColor>& messageColor, long messageLines,
                                                       const std::string& buttonTitle) {
  title_ = std::make_shared<UILabel>();
  title_->setText(PKAssetsPickerLocalizedString(title));
  title_->setTextColor(titleColor);
  title_->setFont(titleFont);
  title_->setNumberOfLines(titleLines);
  title_->setTextAlignment(NSTextAlignmentCenter);
  addSubview(title_);

  message_ = std::make_shared<UILabel>();
  message_->setText(PKAssetsPickerLocalizedString(message));
  message_->setTextColor(messageColor);
  message_->setFont(bodyFont());
  message_->setNumberOfLines(messageLines);
  message_->setTextAlignment(NSTextAlignmentCenter);
  addSubview(message_);

  button_ = UIButton::buttonWithType(UIButtonTypeSystem);
  button_->setTitle(PKAssetsPickerLocalizedString(buttonTitle), UIControlStateNormal);
  button_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button_->titleLabel()->setFont(UIFont::systemFontOfSizeWeight(14, UIFontWeightMedium));
  button_->titleLabel()->setTextAlignment(NSTextAlignmentCenter);
  button_->layer()->setCornerRadius(10);
  button_->setClipsToBounds(true);
  button_->setBackgroundColor(UIColor::systemBlueColor());
  // The call is virtual and made at tap time, so it reaches the subclass's action although this
  // code runs during construction.
  button_->addAction([this](UIControl&) { action(); }, UIControlEventTouchUpInside);
  addSubview(button_);
}

void PKAssetsPickerAuxiliaryView::setupTitleConstraints() {
  autoAlignAxisToSuperviewAxis(title_.get(), NSLayoutAttributeCenterX);
  autoPinEdgeToSuperviewEdge(title_.get(), NSLayoutAttributeTop);
  autoPinEdgeToSuperviewEdge(title_.get(), NSLayoutAttributeLeading);
  autoPinEdgeToSuperviewEdge(title_.get(), NSLayoutAttributeTrailing);
}

void PKAssetsPickerAuxiliaryView::updateConstraints() {
  // The constraints refer to the superview, so without one nothing is installed, the flag stays
  // false and a later pass tries again. Once set, the flag keeps further passes from adding the
  // same constraints twice.
  if (!didSetupConstraints_ && superview()) {
    autoCenterInSuperview(this);
    autoPinEdgeToSuperviewMargin(this, NSLayoutAttributeLeading);
    autoPinEdgeToSuperviewMargin(this, NSLayoutAttributeTrailing);
    setupTitleConstraints();
    autoAlignAxis(message_.get(), NSLayoutAttributeCenterX, title_.get());
    autoPinEdgeToSuperviewEdge(message_.get(), NSLayoutAttributeLeading);
    autoPinEdgeToSuperviewEdge(message_.get(), NSLayoutAttributeTrailing);
    autoPinEdge(message_.get(), NSLayoutAttributeTop, NSLayoutAttributeBottom, title_.get(), 30);
    autoSetDimensionsToSize(button_.get(), CGSize{200, 40});
    autoAlignAxis(button_.get(), NSLayoutAttributeCenterX, title_.get());
    autoPinEdge(button_.get(), NSLayoutAttributeTop, NSLayoutAttributeBottom, message_.get(), 40);
    // Closes the chain from top to bottom: with gaps of 30 and 40 between the three parts and the
    // last one pinned here, the content determines the view's height.
    autoPinEdgeToSuperviewEdge(button_.get(), NSLayoutAttributeBottom);
    didSetupConstraints_ = true;
  }
  UIView::updateConstraints();
}
