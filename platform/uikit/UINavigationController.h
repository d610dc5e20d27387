// A stack of controllers with a navigation bar and toolbar; pushes and pops run the appearance
// calls in the platform's order and let the delegate supply animators and interactive drivers.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationControllerDelegate.h"
#include "platform/uikit/UIViewController.h"

class UIToolbar;
class UIGestureRecognizer;
class UINavigationTransition;

class UINavigationController : public UIViewController, public UINavigationBarDelegate {
 public:
  UINavigationController();
  explicit UINavigationController(const Ptr& rootViewController);
  ~UINavigationController() override;

  const std::vector<Ptr>& viewControllers() const { return stack_; }
  void setViewControllers(std::vector<Ptr> vcs) { setViewControllersAnimated(std::move(vcs), false); }
  void setViewControllersAnimated(std::vector<Ptr> vcs, bool animated);
  Ptr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  // The presented controller of the top one when there is one, else the top one.
  Ptr visibleViewController() const;

  virtual void pushViewController(const Ptr& vc, bool animated);
  virtual Ptr popViewControllerAnimated(bool animated);
  std::vector<Ptr> popToRootViewControllerAnimated(bool animated);
  std::vector<Ptr> popToViewController(const Ptr& vc, bool animated);

  UINavigationControllerDelegate* delegate() const;
  // Held weakly, as the platform does.
  void setDelegate(std::weak_ptr<UINavigationControllerDelegate> d) { delegate_ = std::move(d); }

  std::shared_ptr<UINavigationBar> navigationBar();
  std::shared_ptr<UIToolbar> toolbar();
  bool isNavigationBarHidden() const { return navigationBarHidden_; }
  void setNavigationBarHidden(bool h) { setNavigationBarHiddenAnimated(h, false); }
  void setNavigationBarHiddenAnimated(bool h, bool animated);
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool h) { setToolbarHiddenAnimated(h, false); }
  void setToolbarHiddenAnimated(bool h, bool animated);
  const std::shared_ptr<UIGestureRecognizer>& interactivePopGestureRecognizer();

  // True while a push or pop waits for its animation or interactive driver to finish.
  bool isTransitioning() const;
  // Called when a controller in the stack changes its toolbar items.
  void toolbarItemsDidChange(UIViewController* vc);

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  std::vector<UIViewController*> childrenForAppearanceForwarding() const override;
  UIViewController* childViewControllerForStatusBarHidden() const override {
    return stack_.empty() ? nullptr : stack_.back().get();
  }
  UIViewController* childViewControllerForStatusBarStyle() const override {
    return stack_.empty() ? nullptr : stack_.back().get();
  }
  UIViewControllerTransitionCoordinator* transitionCoordinator() override;

 private:
  friend class UINavigationTransition;
  void transition(const Ptr& from, const Ptr& to, std::vector<Ptr> newStack, UINavigationControllerOperation op,
                  bool animated);
  void finishRunningTransition();
  CGRect contentFrame() const;
  void syncBars();

  std::vector<Ptr> stack_;
  std::weak_ptr<UINavigationControllerDelegate> delegate_;
  std::shared_ptr<UINavigationBar> navigationBar_;
  std::shared_ptr<UIToolbar> toolbar_;
  bool navigationBarHidden_ = false;
  bool toolbarHidden_ = true;
  std::shared_ptr<UIGestureRecognizer> popGesture_;
  std::shared_ptr<UINavigationTransition> running_;
};
