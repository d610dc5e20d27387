// Border, corner and highlight of the HUD's button.
#include "app/ui/hud/PRProgressHUDRoundedButton.h"

#include <cmath>

#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIColor.h"

// Derives the button's look from its size, title colours and control events. Layout rounds the
// corners to half the height, setting a title colour recolours the border and the highlight fill,
// and a button without control events reports a zero intrinsic size.
PRProgressHUDRoundedButton::PRProgressHUDRoundedButton(CGRect frame) : UIButton(frame) { layer()->setBorderWidth(1.0); }

std::shared_ptr<PRProgressHUDRoundedButton> PRProgressHUDRoundedButton::buttonWithType(UIButtonType type) {
  auto button = std::make_shared<PRProgressHUDRoundedButton>();
  button->setButtonType(type);
  return button;
}

void PRProgressHUDRoundedButton::layoutSubviews() {
  UIButton::layoutSubviews();
  layer()->setCornerRadius(std::ceil(bounds().size.height * 0.5));
}

CGSize PRProgressHUDRoundedButton::intrinsicContentSize() const {
  if (allControlEvents() == 0) return {0, 0};
  CGSize size = UIButton::intrinsicContentSize();
  size.width += 20;
  return size;
}

void PRProgressHUDRoundedButton::setTitleColor(std::shared_ptr<UIColor> color, UIControlState state) {
  UIButton::setTitleColor(color, state);
  // Passing the current state back in rebuilds the fill from the colours just stored; the base
  // call must come first or the old tint would be used.
  setHighlighted(isHighlighted());
  layer()->setBorderColor(color);
}

void PRProgressHUDRoundedButton::setHighlighted(bool highlighted) {
  UIButton::setHighlighted(highlighted);
  auto base = titleColorForState(UIControlStateSelected);
  if (highlighted) setBackgroundColor(base ? base->colorWithAlphaComponent(0.1) : nullptr);
  else setBackgroundColor(UIColor::clearColor());
}
