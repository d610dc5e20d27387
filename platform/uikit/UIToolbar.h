// A bar of bar button items. Items with a custom view show that view inside the bar.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

class UIBarButtonItem;

class UIToolbar : public UIView {
 public:
  using UIView::UIView;
  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
  void setItemsAnimated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated) {
    (void)animated;
    setItems(std::move(items));
  }
  const std::shared_ptr<UIColor>& barTintColor() const { return barTint_; }
  void setBarTintColor(std::shared_ptr<UIColor> c) { barTint_ = std::move(c); }
  // Lays the items out from left to right: fixed widths as given (44 points for a plain item, the
  // custom view's own width where it has one), flexible spaces and unsized custom views sharing the rest.
  void layoutSubviews() override;

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  std::shared_ptr<UIColor> barTint_;
};
