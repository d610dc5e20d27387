// The toolbar: installs and lays out its items' custom views.
#include "platform/uikit/UIToolbar.h"

#include <algorithm>

#include "platform/uikit/UIBarButtonItem.h"

// Swaps the bar's items and places their custom views as subviews. setItems first detaches the old
// views that still sit in this bar, then adds the new ones and requests layout, for which
// layoutSubviews sizes and positions them. Items must not be null.
void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) {
  for (const auto& old : items_) {
    const auto& v = old->customView();
    if (v && v->superview() == this) v->removeFromSuperview();
  }
  items_ = std::move(items);
  for (const auto& item : items_) {
    if (const auto& v = item->customView()) addSubview(v);
  }
  setNeedsLayout();
}

void UIToolbar::layoutSubviews() {
  UIView::layoutSubviews();
  constexpr double kMargin = 8, kPlainWidth = 44;
  CGRect b = bounds();
  auto fixedWidth = [&](const UIBarButtonItem& item) -> double {
    // A negative width marks an item that takes a share of the leftover space.
    if (item.systemItem() == UIBarButtonSystemItemFlexibleSpace) return -1;
    if (item.width() > 0) return item.width();
    if (const auto& v = item.customView()) return v->frame().size.width > 0 ? v->frame().size.width : -1;
    return item.isSpace() ? 0 : kPlainWidth;
  };
  double fixed = 0;
  int flexible = 0;
  for (const auto& item : items_) {
    double w = fixedWidth(*item);
    if (w < 0) ++flexible;
    else fixed += w;
  }
  // With a 320 wide bar, one 44 point item and one flexible space, the share is 320 - 16 - 44 =
  // 260.
  double share = flexible ? std::max(0.0, b.size.width - 2 * kMargin - fixed) / flexible : 0;
  double x = kMargin;
  for (const auto& item : items_) {
    double w = fixedWidth(*item);
    if (w < 0) w = share;
    if (const auto& v = item->customView()) {
      double h = v->frame().size.height > 0 ? std::min(v->frame().size.height, b.size.height) : b.size.height - 8;
      v->setFrame({{x, (b.size.height - h) / 2}, {w, h}});
    }
    x += w;
  }
}
