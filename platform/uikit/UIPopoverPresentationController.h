// Where a popover points: a bar button item or a rectangle of a view.
#pragma once

#include <memory>

#include "platform/coregraphics/CGGeometry.h"

// Records where a popover should point and which arrow directions it may use, without doing any
// layout. An anchor is either a bar button item or a source view, and setting one does not clear
// the other.
class UIBarButtonItem;
class UIView;
class UIViewController;

using UIPopoverArrowDirection = unsigned long;
// The four lowest bits set (1 + 2 + 4 + 8), one for each arrow direction, so a narrower choice is
// a subset of this mask.
inline constexpr UIPopoverArrowDirection UIPopoverArrowDirectionAny = 15;

class UIPopoverPresentationController {
 public:
  explicit UIPopoverPresentationController(UIViewController* presented) : presented_(presented) {}

  // Unretained: the controller being presented.
  UIViewController* presentedViewController() const { return presented_; }
  const std::shared_ptr<UIBarButtonItem>& barButtonItem() const { return barButtonItem_; }
  void setBarButtonItem(std::shared_ptr<UIBarButtonItem> item) { barButtonItem_ = std::move(item); }
  const std::shared_ptr<UIView>& sourceView() const { return sourceView_; }
  void setSourceView(std::shared_ptr<UIView> v) { sourceView_ = std::move(v); }
  CGRect sourceRect() const { return sourceRect_; }
  void setSourceRect(CGRect r) { sourceRect_ = r; }
  UIPopoverArrowDirection permittedArrowDirections() const { return arrows_; }
  void setPermittedArrowDirections(UIPopoverArrowDirection d) { arrows_ = d; }
  // A source rectangle alone does not count, since it has meaning just in relation to a view.
  bool hasAnchor() const { return barButtonItem_ != nullptr || sourceView_ != nullptr; }

 private:
  UIViewController* presented_;
  std::shared_ptr<UIBarButtonItem> barButtonItem_;
  std::shared_ptr<UIView> sourceView_;
  CGRect sourceRect_;
  UIPopoverArrowDirection arrows_ = UIPopoverArrowDirectionAny;
};
