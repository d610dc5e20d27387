// Tab switching with appearance calls for the tabs that leave and arrive.
#include "platform/uikit/UITabBarController.h"

#include "platform/uikit/UIView.h"

// Keeps the selected child controller's view inside the tab controller's own view. Replacing the
// tab list detaches the old children, attaches the new ones and returns to the first tab. Changing
// the index swaps the views and, while the controller is on screen, wraps the swap in appearance
// calls for both tabs. Before the view is loaded only the index is recorded, and viewDidLoad
// installs the selected tab later.
void UITabBarController::setViewControllers(std::vector<Ptr> vcs) {
  for (auto& old : viewControllers_) {
    old->willMoveToParentViewController(nullptr);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    old->removeFromParentViewController();
  }
  viewControllers_ = std::move(vcs);
  for (auto& vc : viewControllers_) {
    addChildViewController(vc);
    vc->didMoveToParentViewController(this);
  }
  selectedIndex_ = 0;
  if (isViewLoaded()) viewDidLoad();
}

UIViewController::Ptr UITabBarController::selectedViewController() const {
  if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<long>(viewControllers_.size())) return nullptr;
  return viewControllers_[selectedIndex_];
}

void UITabBarController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (auto vc = selectedViewController()) {
    vc->view()->setFrame(view()->bounds());
    view()->addSubview(vc->view());
  }
}

void UITabBarController::setSelectedIndex(long i) {
  // Choosing the current tab again returns here, so it causes no appearance calls.
  if (i == selectedIndex_ || i < 0 || i >= static_cast<long>(viewControllers_.size())) return;
  auto from = selectedViewController();
  auto to = viewControllers_[i];
  bool visible = appearanceState() == AppearanceState::Appeared;
  if (visible && from) from->beginAppearanceTransition(false, false);
  if (visible) to->beginAppearanceTransition(true, false);
  {
    // The inner scope ends this hold before the end calls below, so it covers just the view swap.
    AppearanceSuspension hold;
    if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
    selectedIndex_ = i;
    if (isViewLoaded()) {
      to->view()->setFrame(view()->bounds());
      view()->addSubview(to->view());
    }
  }
  if (visible && from) from->endAppearanceTransition();
  if (visible) to->endAppearanceTransition();
}

std::vector<UIViewController*> UITabBarController::childrenForAppearanceForwarding() const {
  auto vc = selectedViewController();
  if (!vc) return {};
  return {vc.get()};
}
