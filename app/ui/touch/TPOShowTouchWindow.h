// A window that shows every finger on the screen as a translucent circle following it.
#pragma once

#include <memory>

#include "platform/uikit/UIWindow.h"

class UIColor;

class TPOShowTouchWindow : public UIWindow {
 public:
  TPOShowTouchWindow();
  explicit TPOShowTouchWindow(CGRect frame);

  // A size with a side of 10 points or less is replaced by 50 x 50 when read.
  CGSize pointerSize();
  void setPointerSize(CGSize size) { pointerSize_ = size; }
  const std::shared_ptr<UIColor>& pointerColor() const { return pointerColor_; }
  void setPointerColor(std::shared_ptr<UIColor> c) { pointerColor_ = std::move(c); }
  const std::shared_ptr<UIColor>& pointerStockColor() const { return pointerStockColor_; }
  void setPointerStockColor(std::shared_ptr<UIColor> c) { pointerStockColor_ = std::move(c); }

  // Delivers the event as a window does, then moves the pointers.
  void sendEvent(UIEvent* event) override;

 private:
  CGSize pointerSize_{50, 50};
  std::shared_ptr<UIColor> pointerColor_;
  std::shared_ptr<UIColor> pointerStockColor_;
};
