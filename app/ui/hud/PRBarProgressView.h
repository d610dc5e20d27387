// A rounded horizontal progress bar that fills from the left.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

// Declares a view that holds a progress fraction and three colours and paints them itself in
// drawRect.
class UIColor;

class PRBarProgressView : public UIView {
 public:
  PRBarProgressView() : PRBarProgressView(CGRect{{0, 0}, {120, 20}}) {}
  explicit PRBarProgressView(CGRect frame);

  float progress() const { return progress_; }
  void setProgress(float progress);
  const std::shared_ptr<UIColor>& lineColor() const { return lineColor_; }
  // A plain store: the outline takes it at the next display.
  void setLineColor(std::shared_ptr<UIColor> color) { lineColor_ = std::move(color); }
  const std::shared_ptr<UIColor>& progressColor() const { return progressColor_; }
  void setProgressColor(std::shared_ptr<UIColor> color);
  const std::shared_ptr<UIColor>& progressRemainingColor() const { return progressRemainingColor_; }
  void setProgressRemainingColor(std::shared_ptr<UIColor> color);

  // Constraints make the bar 10 high, not the 20 of the default frame; the outline's radius is
  // then 3 and the fill's 1.
  CGSize intrinsicContentSize() const override { return {120, 10}; }
  void drawRect(CGRect rect) override;

 private:
  // Share of the width that is filled, stored unclamped: above 1 draws as full, below 0 as empty.
  float progress_ = 0;
  std::shared_ptr<UIColor> lineColor_;
  std::shared_ptr<UIColor> progressColor_;
  std::shared_ptr<UIColor> progressRemainingColor_;
};
