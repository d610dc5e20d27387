// Pointer drawing and the pointer each touch carries.
#include "app/ui/touch/TPOTouchPointView.h"

#include <map>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

// Draws one finger's pointer as a filled oval with a shadowed outline, and keeps a table from each
// touch to its pointer view. Colours are read at draw time, with defaults for null ones.
TPOTouchPointView::TPOTouchPointView(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::clearColor());
  setOpaque(false);
}

void TPOTouchPointView::drawRect(CGRect) { drawPointer(frame().size, 3.0); }

void TPOTouchPointView::drawPointer(CGSize size, double stockWidth) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (!context) return;
  auto fill = pointerColor_ ? pointerColor_ : UIColor::colorWithRed(0.0, 0.734, 1.0, 0.694);
  // The 5-point inset leaves room for the outline and shadow: a 50 x 50 view gets a 40 x 40 oval,
  // whose 3-point stroke reaches 1.5 points beyond it.
  auto oval = UIBezierPath::bezierPathWithOvalInRect({{5, 5}, {size.width - 10, size.height - 10}});
  context->setFillColor(fill);
  oval->fill();
  // Saved after the fill, so that only the outline casts the shadow and the restore removes it
  // from later drawing.
  context->saveGState();
  context->setShadow({0.1, -0.1}, 4, UIColor::colorWithWhite(0.0, 0.2));
  context->setStrokeColor(pointerStockColor_ ? pointerStockColor_ : UIColor::whiteColor());
  oval->setLineWidth(stockWidth);
  oval->stroke();
  context->restoreGState();
}

namespace {
// Touches are made and delivered on the main thread only, so the table needs no lock.
std::map<const UITouch*, std::shared_ptr<TPOTouchPointView>>& pointers() {
  // Keyed by address and owning the views: an entry lasts until null is set for its touch, so
  // clear it before that address can be reused.
  static std::map<const UITouch*, std::shared_ptr<TPOTouchPointView>> table;
  return table;
}
}  // namespace

std::shared_ptr<TPOTouchPointView> viewTouchPointer(const UITouch& touch) {
  // Looks up with find, since operator[] would add an empty entry for an unknown touch.
  auto it = pointers().find(&touch);
  return it == pointers().end() ? nullptr : it->second;
}

void setViewTouchPointer(const UITouch& touch, std::shared_ptr<TPOTouchPointView> view) {
  if (view) pointers()[&touch] = std::move(view);
  else pointers().erase(&touch);
}
