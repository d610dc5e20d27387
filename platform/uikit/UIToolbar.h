// A bar of bar button items.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

class UIBarButtonItem;

class UIToolbar : public UIView {
 public:
  using UIView::UIView;
  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { items_ = std::move(items); }
  void setItemsAnimated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated) { (void)animated; items_ = std::move(items); }
  const std::shared_ptr<UIColor>& barTintColor() const { return barTint_; }
  void setBarTintColor(std::shared_ptr<UIColor> c) { barTint_ = std::move(c); }

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  std::shared_ptr<UIColor> barTint_;
};
