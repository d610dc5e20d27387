// One finger's pointer: a translucent disc with an outline and a faint shadow.
#pragma once

#include <memory>

#include "platform/uikit/UIView.h"

class UIColor;

class TPOTouchPointView : public UIView {
 public:
  TPOTouchPointView() : TPOTouchPointView(CGRectZero) {}
  explicit TPOTouchPointView(CGRect frame);

  const std::shared_ptr<UIColor>& pointerColor() const { return pointerColor_; }
  void setPointerColor(std::shared_ptr<UIColor> c) { pointerColor_ = std::move(c); }
  // The outline colour.
  const std::shared_ptr<UIColor>& pointerStockColor() const { return pointerStockColor_; }
  void setPointerStockColor(std::shared_ptr<UIColor> c) { pointerStockColor_ = std::move(c); }

  void drawRect(CGRect rect) override;
  // Fills the disc inset by 5 points in a size, then strokes its outline of the given width.
  void drawPointer(CGSize size, double stockWidth);

 private:
  std::shared_ptr<UIColor> pointerColor_;
  std::shared_ptr<UIColor> pointerStockColor_;
};

class UITouch;

// The pointer view that belongs to a touch (the touch holds it), or null.
std::shared_ptr<TPOTouchPointView> viewTouchPointer(const UITouch& touch);
// Null clears it.
void setViewTouchPointer(const UITouch& touch, std::shared_ptr<TPOTouchPointView> view);
