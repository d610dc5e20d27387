// A pill-shaped button with a one-point border in its title colour; it takes no room until it
// has an action.
#pragma once

#include <memory>

#include "platform/uikit/UIButton.h"

class PRProgressHUDRoundedButton : public UIButton {
 public:
  PRProgressHUDRoundedButton() : PRProgressHUDRoundedButton(CGRectZero) {}
  explicit PRProgressHUDRoundedButton(CGRect frame);
  static std::shared_ptr<PRProgressHUDRoundedButton> buttonWithType(UIButtonType type);

  void layoutSubviews() override;
  CGSize intrinsicContentSize() const override;
  void setTitleColor(std::shared_ptr<UIColor> color, UIControlState state) override;
  void setHighlighted(bool highlighted) override;
};
