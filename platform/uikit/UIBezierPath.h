// A path with its own line width and cap, stroked or filled into the current context.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/CGContext.h"

class UIBezierPath {
 public:
  UIBezierPath() = default;
  static std::shared_ptr<UIBezierPath> bezierPath() { return std::make_shared<UIBezierPath>(); }
  static std::shared_ptr<UIBezierPath> bezierPathWithRect(CGRect r);
  static std::shared_ptr<UIBezierPath> bezierPathWithOvalInRect(CGRect r);
  static std::shared_ptr<UIBezierPath> bezierPathWithRoundedRectCornerRadius(CGRect r, double radius);
  static std::shared_ptr<UIBezierPath> bezierPathWithArcCenter(CGPoint c, double r, double start, double end,
                                                               bool clockwise);

  void moveToPoint(CGPoint p);
  void addLineToPoint(CGPoint p);
  void addArcWithCenter(CGPoint c, double r, double start, double end, bool clockwise);
  void closePath();
  void removeAllPoints() { elements_.clear(); }

  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  CGLineCap lineCapStyle() const { return lineCap_; }
  void setLineCapStyle(CGLineCap c) { lineCap_ = c; }
  const std::vector<CGPathElement>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }

  // Records the path into the current context with this path's width and cap.
  void stroke() const;
  void fill() const;

 private:
  std::vector<CGPathElement> elements_;
  double lineWidth_ = 1;
  CGLineCap lineCap_ = kCGLineCapButt;
};
