// The round play control over a video: a light blur with a vibrant fill, masked to a circle,
// with a white play glyph; darkened while touched.
#pragma once

#include <memory>

#include "platform/uikit/UIControl.h"

class UIImageView;
class UIVisualEffectView;

class PKAssetPlayButton : public UIControl {
 public:
  explicit PKAssetPlayButton(CGRect frame = CGRectZero);

  const std::shared_ptr<UIVisualEffectView>& blurView() const { return blurView_; }
  const std::shared_ptr<UIVisualEffectView>& vibrancyView() const { return vibrancyView_; }
  const std::shared_ptr<UIView>& vibrancyFill() const { return vibrancyFill_; }
  const std::shared_ptr<UIView>& highlightedView() const { return highlightedView_; }
  const std::shared_ptr<UIView>& colorView() const { return colorView_; }
  const std::shared_ptr<UIImageView>& glyphMask() const { return glyphMask_; }
  const std::shared_ptr<UIImageView>& buttonMask() const { return buttonMask_; }

  void setHighlighted(bool highlighted) override;
  void updateConstraints() override;

 private:
  std::shared_ptr<UIVisualEffectView> blurView_, vibrancyView_;
  std::shared_ptr<UIView> vibrancyFill_, highlightedView_, colorView_;
  std::shared_ptr<UIImageView> glyphMask_, buttonMask_;
  bool didSetupConstraints_ = false;
};
