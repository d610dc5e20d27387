// Single-item setters of the navigation item.
#include "platform/uikit/UINavigationItem.h"

#include "platform/uikit/UIBarButtonItem.h"

// Each single-item setter replaces the whole list for its side: null leaves it empty, so {A, B}
// set to null becomes {}.
void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
  left_.clear();
  if (item) left_.push_back(std::move(item));
}

void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
  right_.clear();
  if (item) right_.push_back(std::move(item));
}
