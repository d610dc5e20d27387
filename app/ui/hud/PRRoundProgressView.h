// A determinate progress pie, or a ring when annular, filling clockwise from twelve o'clock.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

class UIColor;

class PRRoundProgressView : public UIView {
 public:
  PRRoundProgressView() : PRRoundProgressView(CGRect{{0, 0}, {37, 37}}) {}
  explicit PRRoundProgressView(CGRect frame);

  float progress() const { return progress_; }
  void setProgress(float progress);
  const std::shared_ptr<UIColor>& progressTintColor() const { return progressTintColor_; }
  void setProgressTintColor(std::shared_ptr<UIColor> color);
  const std::shared_ptr<UIColor>& backgroundTintColor() const { return backgroundTintColor_; }
  void setBackgroundTintColor(std::shared_ptr<UIColor> color);
  bool isAnnular() const { return annular_; }
  // A plain store: the next display draws the new shape.
  void setAnnular(bool annular) { annular_ = annular; }

  CGSize intrinsicContentSize() const override { return {37, 37}; }
  void drawRect(CGRect rect) override;

 private:
  float progress_ = 0;
  std::shared_ptr<UIColor> progressTintColor_;
  std::shared_ptr<UIColor> backgroundTintColor_;
  bool annular_ = false;
};
