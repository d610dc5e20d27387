// The scroll view under tables and collections: the viewport they fill, scrolling a row or item
// to a place in it, the selection switches and the background view.
#pragma once

#include <memory>

#include "platform/uikit/UIScrollView.h"

class UIListView : public UIScrollView {
 public:
  using UIScrollView::UIScrollView;

  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool a) { allowsSelection_ = a; }
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool a) { allowsMultipleSelection_ = a; }
  const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<UIView> v) { backgroundView_ = std::move(v); }
  CGSize visibleSize() const override { return viewport().size; }

 protected:
  enum class ScrollPlace { visible, top, middle, bottom };

  // The bounds; a list placed only by constraints has no frame yet and shows a screenful.
  CGRect viewport() const;
  // Scrolls so that the rect stands at the viewport's top, middle or bottom, or just comes into view.
  void scrollRectToPlace(CGRect rect, ScrollPlace place, bool animated);

 private:
  bool allowsSelection_ = true, allowsMultipleSelection_ = false;
  std::shared_ptr<UIView> backgroundView_;
};
