// Alerts and action sheets. Presented ones are recorded; the driver answers them by choosing an
// action, which dismisses the controller and then runs the action's handler, as the platform does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIAlertAction.h"
#include "platform/uikit/UIViewController.h"

class UITextField;

using UIAlertControllerStyle = long;
inline constexpr UIAlertControllerStyle UIAlertControllerStyleActionSheet = 0;
inline constexpr UIAlertControllerStyle UIAlertControllerStyleAlert = 1;

class UIAlertController : public UIViewController {
 public:
  UIAlertController(std::string title, std::string message, UIAlertControllerStyle style);
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                     UIAlertControllerStyle style);

  const std::string& message() const { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  UIAlertControllerStyle preferredStyle() const { return style_; }
  // The platform allows one cancel action; a second raises NSInternalInconsistencyException.
  void addAction(const std::shared_ptr<UIAlertAction>& action);
  const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
  const std::shared_ptr<UIAlertAction>& preferredAction() const { return preferredAction_; }
  void setPreferredAction(std::shared_ptr<UIAlertAction> a) { preferredAction_ = std::move(a); }
  // Alerts only (an action sheet raises NSInternalInconsistencyException).
  void addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configure);
  const std::vector<std::shared_ptr<UITextField>>& textFields() const { return textFields_; }

  // Chooses the action: dismisses the alert, then runs the handler. Disabled actions do nothing.
  // Returns whether the action ran.
  bool chooseAction(const std::shared_ptr<UIAlertAction>& action);
  bool chooseActionWithTitle(const std::string& title);

  // Every alert controller presented in this process, oldest first (tests clear it).
  static std::vector<std::weak_ptr<UIAlertController>>& presentedLog();
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  std::string message_;
  UIAlertControllerStyle style_;
  std::vector<std::shared_ptr<UIAlertAction>> actions_;
  std::shared_ptr<UIAlertAction> preferredAction_;
  std::vector<std::shared_ptr<UITextField>> textFields_;
  bool logged_ = false;
};
