// A spinner: style, colour, animating state, hidden when stopped.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

// Declares a spinner view that keeps its style, colour and animating state, and overrides the view
// hooks for its natural size, window changes and debug text.
class UIColor;

using UIActivityIndicatorViewStyle = long;
// Zero is WhiteLarge, not the default: a spinner made without a style gets White, which is 1.
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleWhiteLarge = 0;
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleWhite = 1;
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleGray = 2;
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleMedium = 100;
inline constexpr UIActivityIndicatorViewStyle UIActivityIndicatorViewStyleLarge = 101;

class UIActivityIndicatorView : public UIView {
 public:
  UIActivityIndicatorView() : UIActivityIndicatorView(UIActivityIndicatorViewStyleWhite) {}
  explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style);

  UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
  void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s) { style_ = s; }
  const std::shared_ptr<UIColor>& color() const { return color_; }
  void setColor(std::shared_ptr<UIColor> c) { color_ = std::move(c); }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);
  CGSize intrinsicContentSize() const override;
  void didMoveToWindow() override;
  // Reports only the animating flag, so a stopped spinner reads "stopped" whether it is hidden or
  // not.
  std::string dumpDescription() const override { return animating_ ? "animating" : "stopped"; }

 private:
  // Has no initializer, so the constructor that takes a style must set it; the default constructor
  // delegates there.
  UIActivityIndicatorViewStyle style_;
  std::shared_ptr<UIColor> color_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};
