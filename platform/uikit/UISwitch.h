// An on/off switch; a user toggle sends value-changed.
#pragma once

#include <memory>

#include "platform/uikit/UIControl.h"

// Holds an on/off state in a control of fixed size, 51 by 31. Setting the state in code changes it
// silently, while a finished touch goes through the user toggle, which respects the enabled flag
// and sends value-changed.
class UIColor;

class UISwitch : public UIControl {
 public:
  UISwitch() : UIControl(CGRect{{0, 0}, {51, 31}}) {}
  // Only the origin of the frame is used; its size is replaced.
  explicit UISwitch(CGRect frame) : UIControl(CGRect{frame.origin, {51, 31}}) {}

  bool isOn() const { return on_; }
  void setOn(bool on) { on_ = on; }
  void setOnAnimated(bool on, bool animated) {
    (void)animated;
    on_ = on;
  }
  const std::shared_ptr<UIColor>& onTintColor() const { return onTint_; }
  void setOnTintColor(std::shared_ptr<UIColor> c) { onTint_ = std::move(c); }
  // What a user's tap does: flip and send value-changed.
  void toggleByUser();
  void touchesEnded(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event) override;
  CGSize intrinsicContentSize() const override { return {51, 31}; }
  std::string dumpDescription() const override;

 private:
  bool on_ = false;
  std::shared_ptr<UIColor> onTint_;
};
