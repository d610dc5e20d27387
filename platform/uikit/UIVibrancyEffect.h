// The vibrancy effect that goes with a blur: content drawn inside it takes the blur's colours.
#pragma once

#include <memory>

#include "platform/uikit/UIVisualEffectView.h"

class UIVibrancyEffect : public UIVisualEffect {
 public:
  explicit UIVibrancyEffect(std::shared_ptr<UIBlurEffect> blurEffect) : blurEffect_(std::move(blurEffect)) {}
  static std::shared_ptr<UIVibrancyEffect> effectForBlurEffect(std::shared_ptr<UIBlurEffect> blurEffect) {
    return std::make_shared<UIVibrancyEffect>(std::move(blurEffect));
  }
  const std::shared_ptr<UIBlurEffect>& blurEffect() const { return blurEffect_; }

 private:
  std::shared_ptr<UIBlurEffect> blurEffect_;
};
