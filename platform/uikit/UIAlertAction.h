// One button of an alert or action sheet: title, style, enabled state, handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

// Holds one alert button's title, style, enabled flag and handler; an alert controller checks the
// flag before it asks the action to run its handler.
class UIAlertAction;

using UIAlertActionStyle = long;
inline constexpr UIAlertActionStyle UIAlertActionStyleDefault = 0;
inline constexpr UIAlertActionStyle UIAlertActionStyleCancel = 1;
inline constexpr UIAlertActionStyle UIAlertActionStyleDestructive = 2;

class UIAlertAction {
 public:
  using Handler = std::function<void(UIAlertAction& action)>;
  UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler) {
    return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
  }

  const std::string& title() const { return title_; }
  UIAlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  bool hasHandler() const { return static_cast<bool>(handler_); }
  // Does not look at enabled_, so a direct call runs the handler of a disabled action too. Without
  // a handler it does nothing.
  void runHandler() {
    if (handler_) {
      // Runs a local copy, so the callable stays alive even if the handler drops the last
      // reference to this action.
      auto h = handler_;
      h(*this);
    }
  }

 private:
  std::string title_;
  UIAlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
};
