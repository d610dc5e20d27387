// The item a controller shows in a tab bar.
#pragma once

#include <string>

#include "platform/uikit/UIBarItem.h"

class UITabBarItem : public UIBarItem {
 public:
  const std::string& badgeValue() const { return badgeValue_; }
  void setBadgeValue(std::string v) { badgeValue_ = std::move(v); }

 private:
  std::string badgeValue_;
};
