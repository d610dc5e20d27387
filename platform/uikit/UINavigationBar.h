// The bar at the top of a navigation controller: shows the top item's title and buttons.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

class UINavigationItem;

class UINavigationBar : public UIView {
 public:
  using UIView::UIView;
  // The stack of items, the top last (the navigation controller keeps it in step).
  const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UINavigationItem>> items) { items_ = std::move(items); }
  std::shared_ptr<UINavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
  std::shared_ptr<UINavigationItem> backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool t) { translucent_ = t; }
  const std::shared_ptr<UIColor>& barTintColor() const { return barTint_; }
  void setBarTintColor(std::shared_ptr<UIColor> c) { barTint_ = std::move(c); }
  bool prefersLargeTitles() const { return largeTitles_; }
  void setPrefersLargeTitles(bool l) { largeTitles_ = l; }

 private:
  std::vector<std::shared_ptr<UINavigationItem>> items_;
  bool translucent_ = true;
  bool largeTitles_ = false;
  std::shared_ptr<UIColor> barTint_;
};
