// The recording context, the context stack, image contexts and bezier paths.
#include "platform/uikit/CGContext.h"

#include <map>

#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

// Records drawing as a list of operations instead of producing pixels. Path calls collect elements
// until a fill, stroke or clip turns them into one operation stamped with the current graphics
// state. A stack of contexts decides where UIRectFill, bezier paths and images draw; image
// contexts are pushed on it and their operations become the drawing of a UIImage. Begin and end,
// push and pop, and save and restore must be paired by the caller.
void CGContext::saveGState() { stack_.push_back(state_); }
void CGContext::restoreGState() {
  // A restore without a matching save changes nothing. Only the graphics state comes back; the
  // path being built and the recorded operations stay as they are.
  if (stack_.empty()) return;
  state_ = stack_.back();
  stack_.pop_back();
}
void CGContext::setShadow(CGSize offset, double blur, std::shared_ptr<UIColor> color) {
  state_.shadowOffset = offset;
  state_.shadowBlur = blur;
  // Null does not switch the shadow off: it selects black at one-third alpha.
  state_.shadowColor = color ? std::move(color) : UIColor::colorWithWhite(0, 1.0 / 3.0);
}

void CGContext::moveToPoint(double x, double y) { path_.push_back({CGPathElement::Kind::MoveTo, {{x, y}}}); }
void CGContext::addLineToPoint(double x, double y) { path_.push_back({CGPathElement::Kind::LineTo, {{x, y}}}); }
void CGContext::addArc(double x, double y, double radius, double start, double end, bool clockwise) {
  // Centre and angles are stored as given; no curve is computed here.
  CGPathElement e{CGPathElement::Kind::Arc, {{x, y}}};
  e.radius = radius;
  e.startAngle = start;
  e.endAngle = end;
  e.clockwise = clockwise;
  path_.push_back(e);
}
void CGContext::addArcToPoint(double x1, double y1, double x2, double y2, double radius) {
  // Both points go into the element in call order, the first being the corner that the arc rounds.
  CGPathElement e{CGPathElement::Kind::ArcToPoint, {{x1, y1}, {x2, y2}}};
  e.radius = radius;
  path_.push_back(e);
}
void CGContext::addRect(CGRect r) {
  CGPathElement e{CGPathElement::Kind::Rect, {}};
  e.rect = r;
  path_.push_back(e);
}
void CGContext::addEllipseInRect(CGRect r) {
  CGPathElement e{CGPathElement::Kind::Ellipse, {}};
  e.rect = r;
  path_.push_back(e);
}
void CGContext::closePath() { path_.push_back({CGPathElement::Kind::Close, {}}); }
void CGContext::addPath(const std::vector<CGPathElement>& elements) {
  path_.insert(path_.end(), elements.begin(), elements.end());
}

void CGContext::record(const std::string& kind, std::vector<CGPathElement> path, CGRect rect) {
  // The operation starts as a copy of the whole state, so later changes to the state do not alter
  // what is already recorded.
  CGDrawingOperation op = state_;
  op.kind = kind;
  op.path = std::move(path);
  op.rect = rect;
  ops_.push_back(std::move(op));
}

void CGContext::fillPath() {
  record("fill", std::move(path_));
  // A moved-from vector has unspecified contents, so the clear is what guarantees that the next
  // path starts empty.
  path_.clear();
}
void CGContext::strokePath() {
  record("stroke", std::move(path_));
  path_.clear();
}
void CGContext::drawPath(CGPathDrawingMode mode) {
  // Modes other than stroke and fill-stroke are recorded as a plain fill.
  const char* k = mode == kCGPathStroke ? "stroke" : mode == kCGPathFillStroke ? "fillStroke" : "fill";
  record(k, std::move(path_));
  path_.clear();
}
void CGContext::fillRect(CGRect r) {
  // Builds its own element, so a path in progress is neither used nor cleared. The rectangle is
  // stored both in that element and in the operation.
  CGPathElement e{CGPathElement::Kind::Rect, {}};
  e.rect = r;
  record("fill", {e}, r);
}
void CGContext::strokeRect(CGRect r) {
  CGPathElement e{CGPathElement::Kind::Rect, {}};
  e.rect = r;
  record("stroke", {e}, r);
}
void CGContext::strokeEllipseInRect(CGRect r) {
  CGPathElement e{CGPathElement::Kind::Ellipse, {}};
  e.rect = r;
  record("stroke", {e}, r);
}
void CGContext::fillEllipseInRect(CGRect r) {
  CGPathElement e{CGPathElement::Kind::Ellipse, {}};
  e.rect = r;
  record("fill", {e}, r);
}
void CGContext::clearRect(CGRect r) { record("clear", {}, r); }
void CGContext::clip() {
  // Clipping uses up the path and is recorded in sequence with the drawing; the graphics state
  // itself is not changed.
  record("clip", std::move(path_));
  path_.clear();
}
void CGContext::drawImage(CGRect r, std::shared_ptr<const UIImage> image) {
  record("image", {}, r);
  // record takes no image, so it is attached to the operation just appended; nothing may be
  // recorded in between.
  ops_.back().image = std::move(image);
}

// ---- context stack

namespace {
// Owns the context of one open image; the stack below holds plain pointers only.
struct ImageContext {
  std::unique_ptr<CGContext> context;
};
std::vector<CGContext*>& stack() {
  static std::vector<CGContext*> s;
  return s;
}
std::vector<ImageContext>& images() {
  static std::vector<ImageContext> s;
  return s;
}
}  // namespace

CGContext* UIGraphicsGetCurrentContext() { return stack().empty() ? nullptr : stack().back(); }
// Ownership stays with the caller, who must keep the context alive until it is popped.
void UIGraphicsPushContext(CGContext* c) { stack().push_back(c); }
void UIGraphicsPopContext() {
  if (!stack().empty()) stack().pop_back();
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool, double scale) {
  // Zero or less means the main screen's scale: 0 on a screen of scale 3 gives 3.
  if (scale <= 0) scale = UIScreen::mainScreen()->scale();
  images().push_back({std::make_unique<CGContext>(size, scale)});
  // The pointer stays valid when the images vector grows, since only the unique_ptr moves, not the
  // context.
  UIGraphicsPushContext(images().back().context.get());
}

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
  // Null also when another context was pushed over the image context and not yet popped.
  if (images().empty() || UIGraphicsGetCurrentContext() != images().back().context.get()) return nullptr;
  auto* c = images().back().context.get();
  auto img = std::make_shared<UIImage>(c->size(), c->scale());
  // Takes what has been recorded so far; the context stays open until UIGraphicsEndImageContext.
  img->setDrawing(c->operations());
  return img;
}

void UIGraphicsEndImageContext() {
  if (images().empty()) return;
  // Popped before the context is destroyed, or the stack would keep a dangling pointer. If another
  // context is on top, the stack is left alone.
  if (UIGraphicsGetCurrentContext() == images().back().context.get()) UIGraphicsPopContext();
  images().pop_back();
}

void UIRectFill(CGRect r) {
  if (auto* c = UIGraphicsGetCurrentContext()) c->fillRect(r);
}

// ---- bezier paths

std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithRect(CGRect r) {
  auto p = std::make_shared<UIBezierPath>();
  CGPathElement e{CGPathElement::Kind::Rect, {}};
  e.rect = r;
  p->elements_.push_back(e);
  return p;
}
std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithOvalInRect(CGRect r) {
  auto p = std::make_shared<UIBezierPath>();
  CGPathElement e{CGPathElement::Kind::Ellipse, {}};
  e.rect = r;
  p->elements_.push_back(e);
  return p;
}
std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithRoundedRectCornerRadius(CGRect r, double radius) {
  auto p = bezierPathWithRect(r);
  // A rounded rectangle is a Rect element with a radius, not a sequence of lines and arcs.
  p->elements_.back().radius = radius;
  return p;
}
std::shared_ptr<UIBezierPath> UIBezierPath::bezierPathWithArcCenter(CGPoint c, double r, double s, double e, bool cw) {
  auto p = std::make_shared<UIBezierPath>();
  p->addArcWithCenter(c, r, s, e, cw);
  return p;
}
void UIBezierPath::moveToPoint(CGPoint p) { elements_.push_back({CGPathElement::Kind::MoveTo, {p}}); }
void UIBezierPath::addLineToPoint(CGPoint p) { elements_.push_back({CGPathElement::Kind::LineTo, {p}}); }
void UIBezierPath::addArcWithCenter(CGPoint c, double r, double s, double e, bool cw) {
  CGPathElement el{CGPathElement::Kind::Arc, {c}};
  el.radius = r;
  el.startAngle = s;
  el.endAngle = e;
  el.clockwise = cw;
  elements_.push_back(el);
}
void UIBezierPath::closePath() { elements_.push_back({CGPathElement::Kind::Close, {}}); }

void UIBezierPath::stroke() const {
  auto* c = UIGraphicsGetCurrentContext();
  if (!c) return;
  // Saving and restoring keeps this path's line width and cap from leaking into the caller's later
  // drawing. The context's path is not part of that state and is empty afterwards.
  c->saveGState();
  c->setLineWidth(lineWidth_);
  c->setLineCap(lineCap_);
  c->beginPath();
  c->addPath(elements_);
  c->strokePath();
  c->restoreGState();
}

void UIBezierPath::fill() const {
  auto* c = UIGraphicsGetCurrentContext();
  if (!c) return;
  c->saveGState();
  c->beginPath();
  c->addPath(elements_);
  c->fillPath();
  c->restoreGState();
}

// ---- images

namespace {
// Size and scale by image name; images of a bundle are keyed as bundle, slash, name.
std::map<std::string, std::pair<CGSize, double>>& imageRegistry() {
  static std::map<std::string, std::pair<CGSize, double>> r;
  return r;
}
}  // namespace

std::shared_ptr<UIImage> UIImageLookupInBundle(const std::string& name, const std::string& bundlePath);

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  auto& r = imageRegistry();
  auto it = r.find(name);
  // A registered image wins over the bundle lookup, and each call makes a new object.
  if (it != r.end()) return std::make_shared<UIImage>(it->second.first, it->second.second, name);
  return UIImageLookupInBundle(name, "");
}

std::shared_ptr<UIImage> UIImage::imageNamedInBundleCompatibleWithTraitCollection(const std::string& name,
                                                                                  const std::string& bundle,
                                                                                  const UITraitCollection*) {
  if (bundle.empty()) return imageNamed(name);
  auto& r = imageRegistry();
  // Bundle "Icons" and name "star" look up "Icons/star", but the image is given the plain name. A
  // miss does not fall back to images registered without a bundle.
  auto it = r.find(bundle + "/" + name);
  if (it != r.end()) return std::make_shared<UIImage>(it->second.first, it->second.second, name);
  return UIImageLookupInBundle(name, bundle);
}

std::shared_ptr<UIImage> UIImage::systemImageNamed(const std::string& name) {
  // Succeeds for any name, with a fixed size of 24 by 24 at the main screen's scale.
  return std::make_shared<UIImage>(CGSize{24, 24}, UIScreen::mainScreen()->scale(), name);
}

void UIImage::registerImageNamed(const std::string& name, CGSize size, double scale) {
  // Registering a name again replaces its entry. To be found through a bundle, the name must
  // already carry the bundle prefix.
  imageRegistry()[name] = {size, scale};
}
void UIImage::unregisterAllImages() { imageRegistry().clear(); }

std::shared_ptr<UIImage> UIImage::imageWithRenderingMode(UIImageRenderingMode mode) const {
  // Works on a copy, so the original keeps its mode; both share the same recorded drawing.
  auto img = std::make_shared<UIImage>(*this);
  img->renderingMode_ = mode;
  return img;
}

const std::vector<CGDrawingOperation>& UIImage::drawing() const {
  // Static, so the reference returned for an image without a drawing stays valid.
  static const std::vector<CGDrawingOperation> empty;
  return drawing_ ? *drawing_ : empty;
}

void UIImage::setDrawing(std::vector<CGDrawingOperation> ops) {
  // Installs a new vector instead of changing the old one, which copies of this image may still
  // share.
  drawing_ = std::make_shared<std::vector<CGDrawingOperation>>(std::move(ops));
}

void UIImage::drawInRect(CGRect rect) const {
  // The operation gets its own copy of the image, so a later setDrawing on this one does not
  // change what was recorded.
  if (auto* c = UIGraphicsGetCurrentContext()) c->drawImage(rect, std::make_shared<UIImage>(*this));
}
