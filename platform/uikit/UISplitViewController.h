// A primary and a secondary controller side by side; in compact width it collapses to one
// column, asking its delegate whether the secondary is dropped or folded onto the primary.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

class UISplitViewController;

using UISplitViewControllerDisplayMode = long;
inline constexpr UISplitViewControllerDisplayMode UISplitViewControllerDisplayModeAutomatic = 0;
inline constexpr UISplitViewControllerDisplayMode UISplitViewControllerDisplayModeSecondaryOnly = 1;
inline constexpr UISplitViewControllerDisplayMode UISplitViewControllerDisplayModeOneBesideSecondary = 2;
inline constexpr UISplitViewControllerDisplayMode UISplitViewControllerDisplayModeOneOverSecondary = 3;

class UISplitViewControllerDelegate {
 public:
  virtual ~UISplitViewControllerDelegate() = default;
  // YES: the secondary is dropped on collapse; NO: the platform folds it onto the primary.
  virtual bool splitViewControllerCollapseSecondaryViewControllerOntoPrimaryViewController(UISplitViewController* svc,
                                                                                           UIViewController* secondary,
                                                                                           UIViewController* primary) {
    (void)svc;
    (void)secondary;
    (void)primary;
    return false;
  }
  // YES: the delegate showed the detail itself.
  virtual bool splitViewControllerShowDetailViewControllerSender(UISplitViewController* svc,
                                                                 const UIViewController::Ptr& vc, UIResponder* sender) {
    (void)svc;
    (void)vc;
    (void)sender;
    return false;
  }
};

class UISplitViewController : public UIViewController {
 public:
  UISplitViewController() = default;

  const std::vector<Ptr>& viewControllers() const { return viewControllers_; }
  void setViewControllers(std::vector<Ptr> vcs);
  UISplitViewControllerDelegate* delegate() const { return delegate_.lock().get(); }
  // Held weakly, as the platform does.
  void setDelegate(std::weak_ptr<UISplitViewControllerDelegate> d) { delegate_ = std::move(d); }
  bool presentsWithGesture() const { return presentsWithGesture_; }
  void setPresentsWithGesture(bool p) { presentsWithGesture_ = p; }
  UISplitViewControllerDisplayMode preferredDisplayMode() const { return preferredDisplayMode_; }
  void setPreferredDisplayMode(UISplitViewControllerDisplayMode m) { preferredDisplayMode_ = m; }
  UISplitViewControllerDisplayMode displayMode() const;
  double preferredPrimaryColumnWidthFraction() const { return primaryFraction_; }
  void setPreferredPrimaryColumnWidthFraction(double f) { primaryFraction_ = f; }
  // Collapsed when the horizontal size class is compact.
  bool isCollapsed() const;
  void showDetailViewController(const Ptr& vc, UIResponder* sender) override;
  void showViewController(const Ptr& vc, UIResponder* sender) override;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  std::vector<UIViewController*> childrenForAppearanceForwarding() const override;

 private:
  void install();
  std::vector<Ptr> viewControllers_;
  std::weak_ptr<UISplitViewControllerDelegate> delegate_;
  bool presentsWithGesture_ = true;
  UISplitViewControllerDisplayMode preferredDisplayMode_ = UISplitViewControllerDisplayModeAutomatic;
  double primaryFraction_ = 0.3;
  bool secondaryFolded_ = false;
};
