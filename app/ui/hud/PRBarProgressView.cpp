// Outline and fill of the bar: a middle part between the two round caps, or a part of one cap.
#include "app/ui/hud/PRBarProgressView.h"

#include <cmath>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

// Paints the bar in two passes: a stroked and filled outline inset by 2, then the progress inset
// by 4. The setters ask for a redisplay only on a real change, and drawRect works everything out
// again from the stored fraction and colours.
PRBarProgressView::PRBarProgressView(CGRect frame) : UIView(frame) {
  lineColor_ = UIColor::whiteColor();
  progressColor_ = UIColor::whiteColor();
  progressRemainingColor_ = UIColor::clearColor();
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
}

void PRBarProgressView::setProgress(float progress) {
  if (progress == progress_) return;
  progress_ = progress;
  setNeedsDisplay();
}

void PRBarProgressView::setProgressColor(std::shared_ptr<UIColor> color) {
  if (UIColorEqual(color, progressColor_)) return;
  progressColor_ = std::move(color);
  setNeedsDisplay();
}

void PRBarProgressView::setProgressRemainingColor(std::shared_ptr<UIColor> color) {
  if (UIColorEqual(color, progressRemainingColor_)) return;
  progressRemainingColor_ = std::move(color);
  setNeedsDisplay();
}

void PRBarProgressView::drawRect(CGRect rect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  const double w = rect.size.width, h = rect.size.height;
  const double mid = h / 2;
  // The inset of 2 leaves room for the stroke, which reaches 1 to each side of its path.
  double radius = h / 2 - 2;

  context->setLineWidth(2);
  context->setStrokeColor(lineColor_);
  context->setFillColor(progressRemainingColor_);
  context->moveToPoint(2, mid);
  context->addArcToPoint(2, 2, radius + 2, 2, radius);
  context->addArcToPoint(w - 2, 2, w - 2, mid, radius);
  context->addArcToPoint(w - 2, h - 2, w - radius - 2, h - 2, radius);
  context->addArcToPoint(2, h - 2, 2, mid, radius);
  context->drawPath(kCGPathFillStroke);

  context->setFillColor(progressColor_);
  // The fill sits 4 from the edge, 1 inside the stroke's inner side. From here radius + 4 equals
  // mid.
  radius -= 2;
  const double amount = w * static_cast<double>(progress_);
  const double left = radius + 4, right = w - radius - 4;
  // Each half starts at the left cap's middle and runs along the top or bottom edge.
  auto leftCapHalf = [&](double edgeY) {
    context->moveToPoint(4, mid);
    context->addArcToPoint(4, edgeY, left, edgeY, radius);
  };
  // A 120 by 20 bar has radius 6, left 10 and right 110; progress 0.5 gives amount 60, so the fill
  // ends in a straight edge at 60.
  if (amount >= left && amount <= right) {
    leftCapHalf(4);
    context->addLineToPoint(amount, 4);
    context->addLineToPoint(amount, radius + 4);
    leftCapHalf(h - 4);
    context->addLineToPoint(amount, h - 4);
    context->addLineToPoint(amount, radius + 4);
    context->fillPath();
  } else if (amount > left) {
    double x = right;
    // The angle at which the right cap's circle reaches amount: 114 gives acos(4 / 6), about 0.84.
    // A full bar gives acos(10 / 6), which is NaN, and angle 0 then fills the whole cap.
    double angle = std::acos((amount - x) / radius);
    if (std::isnan(angle)) angle = 0;
    leftCapHalf(4);
    context->addLineToPoint(x, 4);
    context->addArc(x, mid, radius, M_PI, -angle, false);
    context->addLineToPoint(amount, mid);
    leftCapHalf(h - 4);
    context->addLineToPoint(x, h - 4);
    context->addArc(x, mid, radius, -M_PI, angle, true);
    context->addLineToPoint(amount, mid);
    context->fillPath();
  } else if (amount < left && amount > 0) {
    // Any amount between 0 and left fills the whole left cap: progress 0.04 is 4.8 wide but paints
    // from 4 to 10. At 0 nothing is filled.
    leftCapHalf(4);
    context->addLineToPoint(left, mid);
    leftCapHalf(h - 4);
    context->addLineToPoint(left, mid);
    context->fillPath();
  }
}
