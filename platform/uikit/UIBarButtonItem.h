// A button of a navigation bar or toolbar: title or image, style, and a target-action or handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/uikit/UIBarItem.h"

class UIResponder;
class UIView;

using UIBarButtonItemStyle = long;
inline constexpr UIBarButtonItemStyle UIBarButtonItemStylePlain = 0;
inline constexpr UIBarButtonItemStyle UIBarButtonItemStyleBordered = 1;
inline constexpr UIBarButtonItemStyle UIBarButtonItemStyleDone = 2;

using UIBarButtonSystemItem = long;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemDone = 0;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemCancel = 1;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemEdit = 2;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemSave = 3;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemAdd = 4;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemFlexibleSpace = 5;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemFixedSpace = 6;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemAction = 9;
inline constexpr UIBarButtonSystemItem UIBarButtonSystemItemTrash = 16;

class UIBarButtonItem : public UIBarItem {
 public:
  using Handler = std::function<void(UIBarButtonItem& sender)>;

  UIBarButtonItem() = default;
  // The target is unretained by the platform: held weakly here. A null target sends the action
  // along the responder chain.
  UIBarButtonItem(std::string title, UIBarButtonItemStyle style, std::weak_ptr<UIResponder> target, std::string action);
  UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style, std::weak_ptr<UIResponder> target,
                  std::string action);
  UIBarButtonItem(UIBarButtonSystemItem systemItem, std::weak_ptr<UIResponder> target, std::string action);
  explicit UIBarButtonItem(std::shared_ptr<UIView> customView);
  // Handler forms (the platform's primary action).
  UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Handler handler);
  UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style, Handler handler);

  UIBarButtonItemStyle style() const { return style_; }
  void setStyle(UIBarButtonItemStyle s) { style_ = s; }
  bool hasSystemItem() const { return systemItem_ >= 0; }
  UIBarButtonSystemItem systemItem() const { return systemItem_; }
  std::shared_ptr<UIResponder> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<UIResponder> t) { target_ = std::move(t); }
  const std::string& action() const { return action_; }
  void setAction(std::string a) { action_ = std::move(a); }
  void setHandler(Handler h) { handler_ = std::move(h); }
  const std::shared_ptr<UIView>& customView() const { return customView_; }
  void setCustomView(std::shared_ptr<UIView> v) { customView_ = std::move(v); }
  double width() const { return width_; }
  void setWidth(double w) { width_ = w; }
  const std::shared_ptr<UIColor>& tintColor() const { return tintColor_; }
  void setTintColor(std::shared_ptr<UIColor> c) { tintColor_ = std::move(c); }
  bool isSpace() const {
    return systemItem_ == UIBarButtonSystemItemFlexibleSpace || systemItem_ == UIBarButtonSystemItemFixedSpace;
  }

  // What a tap does: the handler, else the action on the target, else the action along the
  // responder chain starting at `from` (the bar's controller) or the first responder.
  // Returns whether something ran. A disabled item does nothing.
  bool sendAction(UIResponder* from = nullptr);
  // The text the driver and the screen dump use: the title, else the system item's name,
  // else the accessibility label.
  std::string displayText() const;

 private:
  UIBarButtonItemStyle style_ = UIBarButtonItemStylePlain;
  UIBarButtonSystemItem systemItem_ = -1;
  std::weak_ptr<UIResponder> target_;
  std::string action_;
  Handler handler_;
  std::shared_ptr<UIView> customView_;
  double width_ = 0;
  std::shared_ptr<UIColor> tintColor_;
};
