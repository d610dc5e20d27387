// The HUD's background and bezel: a solid colour, or a blur with the colour over it.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIVisualEffectView.h"

class UIColor;

using PRProgressHUDBackgroundStyle = long;
inline constexpr PRProgressHUDBackgroundStyle PRProgressHUDBackgroundStyleSolidColor = 0;
inline constexpr PRProgressHUDBackgroundStyle PRProgressHUDBackgroundStyleBlur = 1;

class PRBackgroundView : public UIView {
 public:
  PRBackgroundView() : PRBackgroundView(CGRectZero) {}
  explicit PRBackgroundView(CGRect frame);

  PRProgressHUDBackgroundStyle style() const { return style_; }
  void setStyle(PRProgressHUDBackgroundStyle style);
  UIBlurEffectStyle blurEffectStyle() const { return blurEffectStyle_; }
  void setBlurEffectStyle(UIBlurEffectStyle style);
  const std::shared_ptr<UIColor>& color() const { return color_; }
  void setColor(std::shared_ptr<UIColor> color);
  // The blur view while the style is blur, else null.
  const std::shared_ptr<UIVisualEffectView>& effectView() const { return effectView_; }

  CGSize intrinsicContentSize() const override { return {0, 0}; }

 private:
  void updateForBackgroundStyle();

  PRProgressHUDBackgroundStyle style_ = PRProgressHUDBackgroundStyleBlur;
  UIBlurEffectStyle blurEffectStyle_ = UIBlurEffectStyleLight;
  std::shared_ptr<UIColor> color_;
  std::shared_ptr<UIVisualEffectView> effectView_;
};
