// A recording graphics context: path building, fills, strokes, blend modes, shadows and image
// draws are kept as operations with their numbers, so drawn geometry can be checked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"

class UIColor;
class UIImage;

using CGBlendMode = int;
inline constexpr CGBlendMode kCGBlendModeNormal = 0;
inline constexpr CGBlendMode kCGBlendModeCopy = 17;
inline constexpr CGBlendMode kCGBlendModeClear = 16;

using CGLineCap = int;
inline constexpr CGLineCap kCGLineCapButt = 0;
inline constexpr CGLineCap kCGLineCapRound = 1;
inline constexpr CGLineCap kCGLineCapSquare = 2;

using CGPathDrawingMode = int;
inline constexpr CGPathDrawingMode kCGPathFill = 0;
inline constexpr CGPathDrawingMode kCGPathEOFill = 1;
inline constexpr CGPathDrawingMode kCGPathStroke = 2;
inline constexpr CGPathDrawingMode kCGPathFillStroke = 3;

// One element of a path.
struct CGPathElement {
  enum class Kind { MoveTo, LineTo, QuadCurveTo, CurveTo, Arc, Rect, Ellipse, Close, ArcToPoint };
  CGPathElement(Kind k, std::vector<CGPoint> pts = {}) : kind(k), points(std::move(pts)) {}
  Kind kind;
  std::vector<CGPoint> points;
  // Arc-to-point: the tangent points in points[0] and points[1], the radius in radius.
  // Arcs: centre in points[0]; radius, start and end angle (radians), clockwise in the flipped
  // UIKit sense (y down).
  double radius = 0, startAngle = 0, endAngle = 0;
  bool clockwise = false;
  CGRect rect;  // Rect and Ellipse
};

// A recorded drawing operation with the state in force when it ran.
struct CGDrawingOperation {
  std::string kind;  // "fill", "stroke", "fillStroke", "clear", "image", "clip"
  std::vector<CGPathElement> path;
  CGRect rect;  // bounding rect for rect fills and images
  std::shared_ptr<UIColor> fillColor, strokeColor;
  double lineWidth = 1;
  CGLineCap lineCap = kCGLineCapButt;
  CGBlendMode blendMode = kCGBlendModeNormal;
  CGSize shadowOffset;
  double shadowBlur = 0;
  std::shared_ptr<UIColor> shadowColor;
  double alpha = 1;
  CGAffineTransform ctm;
  std::shared_ptr<const UIImage> image;
};

class CGContext {
 public:
  explicit CGContext(CGSize size, double scale = 1) : size_(size), scale_(scale) {}

  CGSize size() const { return size_; }
  double scale() const { return scale_; }
  const std::vector<CGDrawingOperation>& operations() const { return ops_; }
  const std::vector<CGPathElement>& currentPath() const { return path_; }

  void saveGState();
  void restoreGState();
  void setFillColor(std::shared_ptr<UIColor> c) { state_.fillColor = std::move(c); }
  void setStrokeColor(std::shared_ptr<UIColor> c) { state_.strokeColor = std::move(c); }
  void setLineWidth(double w) { state_.lineWidth = w; }
  void setLineCap(CGLineCap c) { state_.lineCap = c; }
  void setBlendMode(CGBlendMode m) { state_.blendMode = m; }
  void setAlpha(double a) { state_.alpha = a; }
  void setShadow(CGSize offset, double blur, std::shared_ptr<UIColor> color);
  void translateCTM(double tx, double ty) { state_.ctm = CGAffineTransformTranslate(state_.ctm, tx, ty); }
  void scaleCTM(double sx, double sy) { state_.ctm = CGAffineTransformScale(state_.ctm, sx, sy); }
  void rotateCTM(double a) { state_.ctm = CGAffineTransformRotate(state_.ctm, a); }
  CGBlendMode blendMode() const { return state_.blendMode; }
  double lineWidth() const { return state_.lineWidth; }

  void beginPath() { path_.clear(); }
  void moveToPoint(double x, double y);
  void addLineToPoint(double x, double y);
  void addArc(double x, double y, double radius, double startAngle, double endAngle, bool clockwise);
  // The arc of the radius tangent to the lines from the current point to (x1, y1) and on to (x2, y2).
  void addArcToPoint(double x1, double y1, double x2, double y2, double radius);
  void addRect(CGRect r);
  void addEllipseInRect(CGRect r);
  void closePath();
  void addPath(const std::vector<CGPathElement>& elements);

  void fillPath();
  void strokePath();
  void drawPath(CGPathDrawingMode mode);
  void fillRect(CGRect r);
  void strokeRect(CGRect r);
  void strokeEllipseInRect(CGRect r);
  void fillEllipseInRect(CGRect r);
  void clearRect(CGRect r);
  void clip();
  void drawImage(CGRect r, std::shared_ptr<const UIImage> image);

 private:
  void record(const std::string& kind, std::vector<CGPathElement> path, CGRect rect = CGRectZero);

  CGSize size_;
  double scale_;
  CGDrawingOperation state_;
  std::vector<CGDrawingOperation> stack_;
  std::vector<CGPathElement> path_;
  std::vector<CGDrawingOperation> ops_;
};

using CGContextRef = CGContext*;
