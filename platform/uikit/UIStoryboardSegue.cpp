// Storyboards by name.
#include "platform/uikit/UIStoryboardSegue.h"

#include "platform/foundation/Exception.h"

// Keeps one shared storyboard per name and builds controllers from the factories registered on it.
// The first request for a name creates an empty storyboard and later requests return the same
// object, so a factory registered through one pointer is found through another.
std::shared_ptr<UIStoryboard> UIStoryboard::storyboardWithName(const std::string& name) {
  static std::map<std::string, std::shared_ptr<UIStoryboard>> boards;
  auto& b = boards[name];
  if (!b) b = std::make_shared<UIStoryboard>(name);
  return b;
}

std::shared_ptr<UIViewController>
UIStoryboard::instantiateViewControllerWithIdentifier(const std::string& identifier) const {
  auto it = factories_.find(identifier);
  if (it == factories_.end()) {
    throw Exception(kInvalidArgumentException, "Storyboard (" + name_ +
                                                   ") doesn't contain a view controller with identifier '" +
                                                   identifier + "'");
  }
  // The factory runs on each call, so it decides whether callers get a new controller or a shared
  // one.
  return it->second();
}
