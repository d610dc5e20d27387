// Split columns, collapse and detail showing.
#include "platform/uikit/UISplitViewController.h"

#include <algorithm>

#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UITraitCollection.h"
#include "platform/uikit/UIView.h"

// Shows a primary controller (index 0) and a secondary one (index 1) side by side, or the primary
// alone when the width is not regular. Collapse is worked out from the traits at each call and not
// stored. setViewControllers settles parentage, install puts the views into the hierarchy and
// viewDidLayoutSubviews gives them frames. The secondary is folded onto the primary at most once
// for each list that is set.
bool UISplitViewController::isCollapsed() const {
  return traitCollection()->horizontalSizeClass() != UIUserInterfaceSizeClassRegular;
}

UISplitViewControllerDisplayMode UISplitViewController::displayMode() const {
  if (isCollapsed()) return UISplitViewControllerDisplayModeSecondaryOnly;
  return preferredDisplayMode_ == UISplitViewControllerDisplayModeAutomatic
             ? UISplitViewControllerDisplayModeOneBesideSecondary
             : preferredDisplayMode_;
}

void UISplitViewController::setViewControllers(std::vector<Ptr> vcs) {
  // Controllers that leave go out of the hierarchy; the list may be set again with the same ones.
  for (auto& old : viewControllers_) {
    // A controller in both lists keeps its parent and its view, so setting the same list again
    // does not tear anything down.
    if (std::find(vcs.begin(), vcs.end(), old) == vcs.end()) {
      old->willMoveToParentViewController(nullptr);
      if (old->isViewLoaded()) old->view()->removeFromSuperview();
      old->removeFromParentViewController();
    }
  }
  for (auto& vc : vcs) {
    // Children that stay are skipped, so they get no second didMove call.
    if (vc->parentViewController() != this) {
      addChildViewController(vc);
      vc->didMoveToParentViewController(this);
    }
  }
  viewControllers_ = std::move(vcs);
  // A new list may bring a new secondary, so the next collapsed install must offer it for folding
  // again.
  secondaryFolded_ = false;
  if (isViewLoaded()) install();
}

void UISplitViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  install();
}

void UISplitViewController::install() {
  auto v = view();
  bool collapsed = isCollapsed();
  Ptr primary = viewControllers_.empty() ? nullptr : viewControllers_[0];
  Ptr secondary = viewControllers_.size() > 1 ? viewControllers_[1] : nullptr;
  bool showSecondary = secondary && !collapsed;
  if (collapsed && secondary && primary && !secondaryFolded_) {
    bool dropped = false;
    // A true answer means the delegate has dealt with the secondary, and its controllers are not
    // moved.
    if (auto* d = delegate())
      dropped = d->splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(this, secondary.get(),
                                                                                               primary.get());
    if (!dropped) {
      // The platform folds the secondary's controllers onto the primary navigation stack.
      auto* pnav = dynamic_cast<UINavigationController*>(primary.get());
      auto* snav = dynamic_cast<UINavigationController*>(secondary.get());
      if (pnav && snav) {
        auto moved = snav->viewControllers();
        // The old stack is emptied before the pushes so that no controller sits in two stacks. A
        // primary of [A] and a secondary of [B, C] end as [A, B, C] and an empty stack.
        snav->setViewControllers({});
        for (auto& vc : moved) pnav->pushViewController(vc, false);
      }
    }
    // Set whether or not anything moved, so a later install neither asks the delegate again nor
    // pushes twice.
    secondaryFolded_ = true;
  }
  if (primary && primary->view()->superview() != v.get()) v->addSubview(primary->view());
  if (secondary) {
    // While collapsed, the first test fails before secondary->view() is called, so a hidden
    // secondary does not have its view loaded just for this.
    if (showSecondary && secondary->view()->superview() != v.get()) v->addSubview(secondary->view());
    if (!showSecondary && secondary->isViewLoaded() && secondary->view()->superview() == v.get())
      secondary->view()->removeFromSuperview();
  }
  // Called directly so that views just added get their frames at once.
  viewDidLayoutSubviews();
}

void UISplitViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  if (!isViewLoaded()) return;
  CGRect b = view()->bounds();
  Ptr primary = viewControllers_.empty() ? nullptr : viewControllers_[0];
  Ptr secondary = viewControllers_.size() > 1 ? viewControllers_[1] : nullptr;
  if (isCollapsed()) {
    if (primary && primary->isViewLoaded()) primary->view()->setFrame(b);
    return;
  }
  // With a fraction of 0.4, a width of 700 gives a 280 point column, while 1024 gives 409.6, which
  // is cut to 320. The secondary takes the rest.
  double w = std::min(320.0, std::max(b.size.width * primaryFraction_, 0.0));
  if (primary && primary->isViewLoaded()) primary->view()->setFrame({{0, 0}, {w, b.size.height}});
  if (secondary && secondary->isViewLoaded()) secondary->view()->setFrame({{w, 0}, {b.size.width - w, b.size.height}});
}

std::vector<UIViewController*> UISplitViewController::childrenForAppearanceForwarding() const {
  std::vector<UIViewController*> out;
  for (auto& vc : viewControllers_) {
    // Being in the list is not enough: a secondary taken out by collapsing has no place under this
    // view and gets no appearance calls.
    if (vc->isViewLoaded() && isViewLoaded() && vc->view()->isDescendantOfView(viewIfLoaded().get()))
      out.push_back(vc.get());
  }
  return out;
}

void UISplitViewController::showDetailViewController(const Ptr& vc, UIResponder* sender) {
  if (!vc) return;
  if (auto* d = delegate(); d && d->splitViewControllerShowDetailViewControllerSender(this, vc, sender)) return;
  // Collapsed, the detail goes onto the primary's navigation stack and the list stays the same. If
  // the primary is not a navigation controller, the code below replaces the secondary in the list
  // instead.
  if (isCollapsed() && !viewControllers_.empty()) {
    if (auto* nav = dynamic_cast<UINavigationController*>(viewControllers_[0].get())) {
      nav->pushViewController(vc, true);
      return;
    }
  }
  auto vcs = viewControllers_;
  if (vcs.size() > 1) vcs[1] = vc;
  else vcs.push_back(vc);
  bool visible = appearanceState() == AppearanceState::Appeared;
  // This strong reference keeps the replaced controller alive after the list drops it, so that its
  // transition can still be ended.
  Ptr old = viewControllers_.size() > 1 ? viewControllers_[1] : nullptr;
  if (visible && old) old->beginAppearanceTransition(false, false);
  if (visible) vc->beginAppearanceTransition(true, false);
  {
    // The suspension covers just the swap of controllers. Both transitions begin before it and end
    // after it is gone, so each controller gets its begin and end calls from here.
    AppearanceSuspension hold;
    setViewControllers(std::move(vcs));
  }
  if (visible && old) old->endAppearanceTransition();
  if (visible) vc->endAppearanceTransition();
}

void UISplitViewController::showViewController(const Ptr& vc, UIResponder* sender) {
  if (!viewControllers_.empty()) {
    // Unlike showDetailViewController, this pushes onto the primary's stack even when both columns
    // are visible, and without asking the delegate.
    if (auto* nav = dynamic_cast<UINavigationController*>(viewControllers_[0].get())) {
      nav->pushViewController(vc, true);
      return;
    }
  }
  showDetailViewController(vc, sender);
}
