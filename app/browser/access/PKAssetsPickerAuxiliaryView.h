// The common frame of the picker's auxiliary screens: a title, a message and a rounded blue
// button, centred in the superview and laid out top to bottom.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIView.h"

class UIButton;
class UIColor;
class UIFont;
class UILabel;

class PKAssetsPickerAuxiliaryView : public UIView {
 public:
  const std::shared_ptr<UILabel>& title() const { return title_; }
  const std::shared_ptr<UILabel>& message() const { return message_; }
  const std::shared_ptr<UIButton>& button() const { return button_; }
  bool didSetupConstraints() const { return didSetupConstraints_; }

  // The button's action.
  virtual void action() = 0;
  void updateConstraints() override;

  // Shared styling.
  static std::shared_ptr<UIColor> slateGreyColor();
  static std::shared_ptr<UIColor> lightGreyColor();
  static std::shared_ptr<UIFont> largeTitleFont();
  static std::shared_ptr<UIFont> bodyFont();

 protected:
  PKAssetsPickerAuxiliaryView();
  // Builds title, message and button (in this order, after anything the subclass added first).
  void setupLabelsAndButton(const std::string& title, const std::shared_ptr<UIColor>& titleColor,
                            const std::shared_ptr<UIFont>& titleFont, long titleLines, const std::string& message,
                            const std::shared_ptr<UIColor>& messageColor, long messageLines,
                            const std::string& buttonTitle);
  // The constraints that place the title; the default centres it at the top of the view.
  virtual void setupTitleConstraints();

 private:
  std::shared_ptr<UILabel> title_;
  std::shared_ptr<UILabel> message_;
  std::shared_ptr<UIButton> button_;
  bool didSetupConstraints_ = false;
};
