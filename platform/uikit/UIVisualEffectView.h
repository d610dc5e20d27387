// Blur effects and the view that shows one, with a content view for its subviews.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

using UIBlurEffectStyle = long;
inline constexpr UIBlurEffectStyle UIBlurEffectStyleExtraLight = 0;
inline constexpr UIBlurEffectStyle UIBlurEffectStyleLight = 1;
inline constexpr UIBlurEffectStyle UIBlurEffectStyleDark = 2;

// The virtual destructor makes effects polymorphic, so code holding this base type can use
// dynamic_cast to find a UIBlurEffect and read its style.
class UIVisualEffect {
 public:
  virtual ~UIVisualEffect() = default;
};

class UIBlurEffect : public UIVisualEffect {
 public:
  explicit UIBlurEffect(UIBlurEffectStyle style) : style_(style) {}
  static std::shared_ptr<UIBlurEffect> effectWithStyle(UIBlurEffectStyle style) {
    return std::make_shared<UIBlurEffect>(style);
  }
  UIBlurEffectStyle style() const { return style_; }

 private:
  // Set only at construction. To change a view's blur, make a new effect and pass it to setEffect.
  UIBlurEffectStyle style_;
};

// Shares ownership of its effect, so one effect object can serve several views. The content view
// has a getter but no setter.
class UIVisualEffectView : public UIView {
 public:
  explicit UIVisualEffectView(std::shared_ptr<UIVisualEffect> effect);
  const std::shared_ptr<UIVisualEffect>& effect() const { return effect_; }
  void setEffect(std::shared_ptr<UIVisualEffect> e) { effect_ = std::move(e); }
  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<UIVisualEffect> effect_;
  std::shared_ptr<UIView> contentView_;
};
