// Rebuilding the background for its style.
#include "app/ui/hud/PRBackgroundView.h"

#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIColor.h"

// Keeps the view's background colour and its optional blur subview in step with the style. A
// changed style or blur effect rebuilds through updateForBackgroundStyle, while a changed colour
// only repaints the background, since the blur view does not depend on it. Setting an equal value
// does nothing.
PRBackgroundView::PRBackgroundView(CGRect frame) : UIView(frame) {
  color_ = UIColor::colorWithWhite(static_cast<double>(0.8f), static_cast<double>(0.6f));
  setClipsToBounds(true);
  updateForBackgroundStyle();
}

void PRBackgroundView::setStyle(PRProgressHUDBackgroundStyle style) {
  if (style == style_) return;
  style_ = style;
  updateForBackgroundStyle();
}

// Under the solid style the value is only kept for the next switch to blur; no blur view is made
// for it.
void PRBackgroundView::setBlurEffectStyle(UIBlurEffectStyle style) {
  if (style == blurEffectStyle_) return;
  blurEffectStyle_ = style;
  updateForBackgroundStyle();
}

void PRBackgroundView::setColor(std::shared_ptr<UIColor> color) {
  if (UIColorEqual(color, color_)) return;
  color_ = std::move(color);
  setBackgroundColor(color_);
}

void PRBackgroundView::updateForBackgroundStyle() {
  if (style_ == PRProgressHUDBackgroundStyleBlur) {
    // A change of blur style replaces the blur view rather than stacking a second one.
    if (effectView_) effectView_->removeFromSuperview();
    // An effect view takes its effect when it is built, so a new blur style needs a new view.
    auto effect = std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(blurEffectStyle_));
    addSubview(effect);
    effect->setFrame(bounds());
    effect->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setBackgroundColor(color_);
    layer()->setAllowsGroupOpacity(false);
    effectView_ = effect;
  } else {
    if (effectView_) effectView_->removeFromSuperview();
    effectView_.reset();
    setBackgroundColor(color_);
  }
}
