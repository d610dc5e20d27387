// Tabs of controllers; the selected one fills the view.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

// Owns the tab controllers and the index of the selected one. Only the selected child is reported
// for appearance forwarding, so hidden tabs are left out.
class UITabBarController : public UIViewController {
 public:
  const std::vector<Ptr>& viewControllers() const { return viewControllers_; }
  void setViewControllers(std::vector<Ptr> vcs);
  Ptr selectedViewController() const;
  long selectedIndex() const { return selectedIndex_; }
  void setSelectedIndex(long i);
  void viewDidLoad() override;
  std::vector<UIViewController*> childrenForAppearanceForwarding() const override;

 private:
  std::vector<Ptr> viewControllers_;
  // Also 0 when there are no tabs, so selectedViewController checks the range.
  long selectedIndex_ = 0;
};
