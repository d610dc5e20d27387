// Alert controllers: actions, text fields, recording and answering.
#include "platform/uikit/UIAlertController.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIPopoverPresentationController.h"
#include "platform/uikit/UITextField.h"

// Builds alerts and action sheets and lets code answer them without a user. Actions and text
// fields are collected first, and the labels and fields become subviews when the view loads. The
// first appearance records the controller in a process-wide log, where a driver can find it.
// Choosing an action dismisses the controller if it is presented, then runs the handler.
UIAlertController::UIAlertController(std::string title, std::string message, UIAlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
  setTitle(std::move(title));
  // Alerts and, on a phone, action sheets are shown over the presenter; on an iPad an action
  // sheet is a popover that needs an anchor.
  bool pad = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
  setModalPresentationStyle(style == UIAlertControllerStyleActionSheet && pad ? UIModalPresentationPopover
                                                                              : UIModalPresentationCustom);
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                               UIAlertControllerStyle style) {
  return std::make_shared<UIAlertController>(std::move(title), std::move(message), style);
}

void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
  if (!action) return;
  if (action->style() == UIAlertActionStyleCancel) {
    // The scan comes before the push, so when a second cancel action throws, the list is
    // unchanged.
    for (auto& a : actions_) {
      if (a->style() == UIAlertActionStyleCancel) {
        throw Exception(kInternalInconsistencyException,
                        "UIAlertController can only have one action with a style of UIAlertActionStyleCancel");
      }
    }
  }
  actions_.push_back(action);
}

void UIAlertController::addTextFieldWithConfigurationHandler(const std::function<void(UITextField&)>& configure) {
  if (style_ != UIAlertControllerStyleAlert) {
    throw Exception(kInternalInconsistencyException,
                    "Text fields can only be added to an alert controller of style UIAlertControllerStyleAlert");
  }
  auto f = std::make_shared<UITextField>();
  // Configured before it is stored, so a handler that throws leaves no half-set field behind.
  if (configure) configure(*f);
  textFields_.push_back(f);
  // Before loading, viewDidLoad() adds the stored fields; a field that arrives later has to be
  // added here or it would not show.
  if (isViewLoaded()) view()->addSubview(f);
}

void UIAlertController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto v = view();
  if (!title().empty()) {
    auto l = std::make_shared<UILabel>();
    l->setText(title());
    v->addSubview(l);
  }
  if (!message_.empty()) {
    auto l = std::make_shared<UILabel>();
    l->setText(message_);
    v->addSubview(l);
  }
  for (auto& f : textFields_) v->addSubview(f);
}

void UIAlertController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // A controller can appear again, for example after something covering it goes away; the flag
  // keeps it to one log entry.
  if (logged_) return;
  logged_ = true;
  // The log holds weak references, so it keeps no alert alive and readers must lock() each entry.
  // shared_from_this() needs a controller owned by a shared_ptr, as alertControllerWithTitle()
  // makes.
  presentedLog().push_back(std::static_pointer_cast<UIAlertController>(shared_from_this()));
}

std::vector<std::weak_ptr<UIAlertController>>& UIAlertController::presentedLog() {
  static std::vector<std::weak_ptr<UIAlertController>> log;
  return log;
}

bool UIAlertController::chooseAction(const std::shared_ptr<UIAlertAction>& action) {
  if (!action || !action->isEnabled()) return false;
  if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return false;
  // Dismissal may release the last outside reference to this controller, so it is held until the
  // handler has returned.
  auto keep = shared_from_this();
  // The parameter may refer to an element of actions_, as it does from chooseActionWithTitle();
  // the copy stays valid if the handler changes things.
  auto a = action;
  if (presentingViewController()) { dismissViewControllerAnimated(false, nullptr); }
  a->runHandler();
  return true;
}

bool UIAlertController::chooseActionWithTitle(const std::string& title) {
  // The first matching title decides: if that action is disabled the result is false, even if a
  // later one has the same title.
  for (auto& a : actions_)
    if (a->title() == title) return chooseAction(a);
  return false;
}
