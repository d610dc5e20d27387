// A progress bar.
#pragma once

#include <algorithm>
#include <memory>

#include "platform/uikit/UIView.h"

// Keeps a progress fraction, a style and two optional tint colours for a bar. Both progress
// setters lead to the same clamping.
class UIColor;

using UIProgressViewStyle = long;
inline constexpr UIProgressViewStyle UIProgressViewStyleDefault = 0;
inline constexpr UIProgressViewStyle UIProgressViewStyleBar = 1;

class UIProgressView : public UIView {
 public:
  UIProgressView() = default;
  explicit UIProgressView(UIProgressViewStyle style) : style_(style) {}
  float progress() const { return progress_; }
  // Limits the value to the range 0 to 1, so 1.4 is stored as 1 and -0.2 as 0.
  void setProgress(float p) { progress_ = std::clamp(p, 0.0f, 1.0f); }
  // The flag is ignored: progress() returns the new value right after the call.
  void setProgressAnimated(float p, bool animated) {
    (void)animated;
    setProgress(p);
  }
  UIProgressViewStyle progressViewStyle() const { return style_; }
  void setProgressViewStyle(UIProgressViewStyle s) { style_ = s; }
  const std::shared_ptr<UIColor>& progressTintColor() const { return progressTint_; }
  void setProgressTintColor(std::shared_ptr<UIColor> c) { progressTint_ = std::move(c); }
  const std::shared_ptr<UIColor>& trackTintColor() const { return trackTint_; }
  void setTrackTintColor(std::shared_ptr<UIColor> c) { trackTint_ = std::move(c); }
  // A width of -1 is the platform's mark for no intrinsic width, so layout decides it; the height
  // is fixed at 4.
  CGSize intrinsicContentSize() const override { return {-1, 4}; }
  std::string dumpDescription() const override;

 private:
  UIProgressViewStyle style_ = UIProgressViewStyleDefault;
  float progress_ = 0;
  std::shared_ptr<UIColor> progressTint_, trackTint_;
};
