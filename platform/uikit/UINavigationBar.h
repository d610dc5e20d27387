// The bar at the top of a navigation controller: shows the top item's title and buttons.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

class UINavigationItem;
class UINavigationBar;

class UINavigationBarDelegate {
 public:
  virtual ~UINavigationBarDelegate() = default;
  // Asked when the user presses the back button; NO keeps the item (and its controller).
  virtual bool navigationBarShouldPopItem(UINavigationBar* bar, UINavigationItem* item) {
    (void)bar;
    (void)item;
    return true;
  }
};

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
  // Unretained: a navigation controller is the delegate of its own bar.
  UINavigationBarDelegate* delegate() const { return delegate_; }
  void setDelegate(UINavigationBarDelegate* d) { delegate_ = d; }
  // What the owner does when a press of the back button is allowed (the controller pops).
  void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }
  // Whether the top item shows a back button (there is an item below it and it does not hide it).
  bool showsBackButton() const;
  // What a press of the back button does: asks the delegate, then pops. Returns whether it popped.
  bool pressBackButtonByUser();

 private:
  UINavigationBarDelegate* delegate_ = nullptr;
  std::function<void()> backAction_;

 public:
 private:
  std::vector<std::shared_ptr<UINavigationItem>> items_;
  bool translucent_ = true;
  bool largeTitles_ = false;
  std::shared_ptr<UIColor> barTint_;
};
