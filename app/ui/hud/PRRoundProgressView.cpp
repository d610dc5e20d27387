// Pie and ring drawing of the round progress view.
#include "app/ui/hud/PRRoundProgressView.h"

#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

namespace {
// The angles are reckoned in single precision, as the drawing has always been.
constexpr float kPi = 3.1415927f;
// Angle zero points along positive x, so minus a quarter turn puts the start at the top.
double startAngle() { return static_cast<double>(-kPi / 2.0f); }
// A progress of 0.25 adds half pi to the start and ends at angle 0, which is three o'clock.
// Progress is not clamped here.
double endAngle(float progress) { return startAngle() + static_cast<double>(progress * 2.0f * kPi); }
}  // namespace

PRRoundProgressView::PRRoundProgressView(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
  progressTintColor_ = UIColor::colorWithWhite(1.0, 1.0);
  backgroundTintColor_ = UIColor::colorWithWhite(1.0, static_cast<double>(0.1f));
}

void PRRoundProgressView::setProgress(float progress) {
  if (progress == progress_) return;
  progress_ = progress;
  setNeedsDisplay();
}

void PRRoundProgressView::setProgressTintColor(std::shared_ptr<UIColor> color) {
  if (UIColorEqual(color, progressTintColor_)) return;
  progressTintColor_ = std::move(color);
  setNeedsDisplay();
}

void PRRoundProgressView::setBackgroundTintColor(std::shared_ptr<UIColor> color) {
  if (UIColorEqual(color, backgroundTintColor_)) return;
  backgroundTintColor_ = std::move(color);
  setNeedsDisplay();
}

void PRRoundProgressView::drawRect(CGRect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  // There is no current context outside a drawing pass, so a direct call draws nothing.
  if (!context) return;
  CGRect b = bounds();
  CGPoint centre{CGRectGetMidX(b), CGRectGetMidY(b)};
  if (annular_) {
    const double lineWidth = 2.0;
    // A stroke straddles its path, so the radius gives up half the line width: a 37-point width
    // yields 17.5, and the ring's outer edge lands on 18.5.
    double radius = (b.size.width - lineWidth) / 2;
    auto background = UIBezierPath::bezierPath();
    background->setLineWidth(lineWidth);
    background->setLineCapStyle(kCGLineCapButt);
    // The full track is stroked first so that the progress arc lies on top of it.
    background->addArcWithCenter(centre, radius, startAngle(), endAngle(1.0f), true);
    context->setStrokeColor(backgroundTintColor_);
    background->stroke();

    auto progress = UIBezierPath::bezierPath();
    progress->setLineCapStyle(kCGLineCapRound);
    progress->setLineWidth(lineWidth);
    progress->addArcWithCenter(centre, radius, startAngle(), endAngle(progress_), true);
    context->setStrokeColor(progressTintColor_);
    progress->stroke();
    return;
  }
  const double lineWidth = 2.0;
  context->setLineWidth(lineWidth);
  context->setStrokeColor(progressTintColor_);
  // The inset of 1 keeps the outer half of the 2-point outline inside the bounds.
  context->strokeEllipseInRect(CGRectInset(b, lineWidth / 2, lineWidth / 2));

  auto pie = UIBezierPath::bezierPath();
  pie->setLineCapStyle(kCGLineCapButt);
  pie->setLineWidth(lineWidth * 2);
  // The arc is 4 points wide, so a 37-point width gives radius 16.5 and a band from 14.5 to 18.5,
  // which overlaps the outline.
  double radius = b.size.width / 2 - pie->lineWidth() / 2;
  pie->addArcWithCenter(centre, radius, startAngle(), endAngle(progress_), true);
  // Copy replaces the pixels underneath, so a translucent tint does not build up where the band
  // crosses the outline.
  context->setBlendMode(kCGBlendModeCopy);
  context->setStrokeColor(progressTintColor_);
  pie->stroke();
}
