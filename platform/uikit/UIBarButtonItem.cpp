// Bar items and how a tap reaches the target.
#include "platform/uikit/UIBarButtonItem.h"

#include <any>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UITabBarItem.h"

// Builds bar items and turns a tap on one into either a handler call or a named action. The
// constructors store a handler or a target with an action, and sendAction chooses between them at
// tap time, so later setter calls count. Title attributes are looked up by exact state, giving an
// empty set when none were stored.
UITextAttributes UIBarItem::titleTextAttributesForState(UIControlState state) const {
  auto it = attributes_.find(state);
  return it == attributes_.end() ? UITextAttributes{} : it->second;
}

UIBarButtonItem::UIBarButtonItem(std::string title, UIBarButtonItemStyle style, std::weak_ptr<UIResponder> target,
                                 std::string action)
    : style_(style), target_(std::move(target)), action_(std::move(action)) {
  setTitle(std::move(title));
}

UIBarButtonItem::UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style,
                                 std::weak_ptr<UIResponder> target, std::string action)
    : style_(style), target_(std::move(target)), action_(std::move(action)) {
  setImage(std::move(image));
}

// Title and image stay empty here, so displayText falls through to the system item's name.
UIBarButtonItem::UIBarButtonItem(UIBarButtonSystemItem systemItem, std::weak_ptr<UIResponder> target,
                                 std::string action)
    : systemItem_(systemItem), target_(std::move(target)), action_(std::move(action)) {}

UIBarButtonItem::UIBarButtonItem(std::shared_ptr<UIView> customView) : customView_(std::move(customView)) {}

UIBarButtonItem::UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Handler handler)
    : style_(style), handler_(std::move(handler)) {
  setTitle(std::move(title));
}

UIBarButtonItem::UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style, Handler handler)
    : style_(style), handler_(std::move(handler)) {
  setImage(std::move(image));
}

bool UIBarButtonItem::sendAction(UIResponder* from) {
  if (!isEnabled()) return false;
  // shared_from_this needs the item to be owned by a shared_ptr already; one on the stack would
  // throw std::bad_weak_ptr here, even with a handler.
  auto self = std::static_pointer_cast<UIBarButtonItem>(shared_from_this());
  if (handler_) {
    // The copy keeps the running function alive if it calls setHandler on its own item.
    auto h = handler_;
    h(*this);
    return true;
  }
  if (action_.empty()) return false;
  std::any sender = self;
  // A target that has been destroyed locks to null and is treated like one never set: the action
  // goes along the responder chain.
  if (auto t = target_.lock()) return t->performAction(action_, sender);
  return UIApplication::sharedApplication()->sendAction(action_, nullptr, sender, from);
}

std::string UIBarButtonItem::displayText() const {
  if (!title().empty()) return title();
  switch (systemItem_) {
    case UIBarButtonSystemItemDone: return "Done";
    case UIBarButtonSystemItemCancel: return "Cancel";
    case UIBarButtonSystemItemEdit: return "Edit";
    case UIBarButtonSystemItemSave: return "Save";
    case UIBarButtonSystemItemAdd: return "Add";
    case UIBarButtonSystemItemAction: return "Share";
    case UIBarButtonSystemItemTrash: return "Delete";
    // Spaces and items without a system item (-1) end up here.
    default: break;
  }
  return accessibilityLabel();
}
