// What a controller shows in the navigation bar: title, title view, bar button items.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Stores what a navigation bar is to show for one controller, as plain state without any link back
// to a bar. The setters just assign and notify nobody, so a change is seen when the item is read
// again. Each side keeps one list that both the single-item and the list accessors use, so writing
// through one form changes what the other returns.
class UIBarButtonItem;
class UIView;

class UINavigationItem {
 public:
  explicit UINavigationItem(std::string title = "") : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& prompt() const { return prompt_; }
  void setPrompt(std::string p) { prompt_ = std::move(p); }
  const std::shared_ptr<UIView>& titleView() const { return titleView_; }
  void setTitleView(std::shared_ptr<UIView> v) { titleView_ = std::move(v); }

  // The first entry stands for the side: with {A, B} this returns A, and with an empty list null.
  std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
  void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
  // The animated flag has no effect; the item is replaced at once, as in the plain setter.
  void setLeftBarButtonItemAnimated(std::shared_ptr<UIBarButtonItem> item, bool animated) {
    (void)animated;
    setLeftBarButtonItem(std::move(item));
  }
  std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item);
  void setRightBarButtonItemAnimated(std::shared_ptr<UIBarButtonItem> item, bool animated) {
    (void)animated;
    setRightBarButtonItem(std::move(item));
  }
  const std::vector<std::shared_ptr<UIBarButtonItem>>& leftBarButtonItems() const { return left_; }
  // Replaces the list exactly as given, without the null check that the single-item setter makes.
  void setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { left_ = std::move(items); }
  const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const { return right_; }
  void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) { right_ = std::move(items); }
  // Kept apart from the left list, so setting left items leaves the back item untouched.
  const std::shared_ptr<UIBarButtonItem>& backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { back_ = std::move(item); }
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool h) { hidesBackButton_ = h; }
  void setHidesBackButtonAnimated(bool h, bool animated) {
    (void)animated;
    hidesBackButton_ = h;
  }
  bool leftItemsSupplementBackButton() const { return supplement_; }
  void setLeftItemsSupplementBackButton(bool s) { supplement_ = s; }
  long largeTitleDisplayMode() const { return largeTitleDisplayMode_; }
  void setLargeTitleDisplayMode(long m) { largeTitleDisplayMode_ = m; }

 private:
  std::string title_, prompt_;
  std::shared_ptr<UIView> titleView_;
  // Shared owners of the items, in the order they were set; the front one is the single item of
  // its side.
  std::vector<std::shared_ptr<UIBarButtonItem>> left_, right_;
  std::shared_ptr<UIBarButtonItem> back_;
  bool hidesBackButton_ = false;
  bool supplement_ = false;
  long largeTitleDisplayMode_ = 0;
};
