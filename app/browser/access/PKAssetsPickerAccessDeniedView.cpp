// The access-denied notice.
#include "app/browser/access/PKAssetsPickerAccessDeniedView.h"

#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/ui/layout/UIView+Corvantis.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

// Puts a tinted padlock above the shared title, message and button, and makes the button open the
// app's page in the system settings. The constructor adds the padlock before it has the base build
// the labels. The base calls setupTitleConstraints later, from its own constraint pass, and the
// override there hangs the title from the padlock instead of from the view's top edge.
PKAssetsPickerAccessDeniedView::PKAssetsPickerAccessDeniedView() {
  auto lock = pkassetsPickerImageNamed("AccessDeniedViewLock");
  padlock_ =
      std::make_shared<UIImageView>(lock ? lock->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate) : nullptr);
  padlock_->setTintColor(slateGreyColor());
  addSubview(padlock_);
  setupLabelsAndButton("This app does not have access to your photos or videos.", slateGreyColor(),
                       UIFont::preferredFontForTextStyle(UIFontTextStyleHeadline), 5,
                       "You can enable access in Settings.", slateGreyColor(), 5, "open settings");
}

// Replaces the base's top pin rather than adding to it: the title starts 20 points below the
// padlock, and the base still places the message and button under the title.
void PKAssetsPickerAccessDeniedView::setupTitleConstraints() {
  autoAlignAxisToSuperviewAxis(padlock_.get(), NSLayoutAttributeCenterX);
  autoPinEdgeToSuperviewEdge(padlock_.get(), NSLayoutAttributeTop);
  autoAlignAxis(title().get(), NSLayoutAttributeCenterX, padlock_.get());
  autoPinEdge(title().get(), NSLayoutAttributeTop, NSLayoutAttributeBottom, padlock_.get(), 20);
  autoPinEdgeToSuperviewEdge(title().get(), NSLayoutAttributeLeading);
  autoPinEdgeToSuperviewEdge(title().get(), NSLayoutAttributeTrailing);
}

void PKAssetsPickerAccessDeniedView::action() {
  UIApplication::sharedApplication()->openURLOptionsCompletionHandler(UIApplicationOpenSettingsURLString, {},
                                                                      [](bool) {});
}
