// The view controller: lazy view, life cycle and appearance callbacks in the platform's order,
// child containment, modal presentation, status-bar queries, and the appearance hooks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/UIResponder.h"

class UIView;
class UINavigationController;
class UINavigationItem;
class UIBarButtonItem;
class UISplitViewController;
class UITabBarController;
class UITabBarItem;
class UITraitCollection;
class UIPopoverPresentationController;
class UIViewControllerTransitionCoordinator;
class UIStoryboard;
class UIStoryboardSegue;

using UIModalPresentationStyle = long;
inline constexpr UIModalPresentationStyle UIModalPresentationAutomatic = -2;
inline constexpr UIModalPresentationStyle UIModalPresentationNone = -1;
inline constexpr UIModalPresentationStyle UIModalPresentationFullScreen = 0;
inline constexpr UIModalPresentationStyle UIModalPresentationPageSheet = 1;
inline constexpr UIModalPresentationStyle UIModalPresentationFormSheet = 2;
inline constexpr UIModalPresentationStyle UIModalPresentationCurrentContext = 3;
inline constexpr UIModalPresentationStyle UIModalPresentationCustom = 4;
inline constexpr UIModalPresentationStyle UIModalPresentationOverFullScreen = 5;
inline constexpr UIModalPresentationStyle UIModalPresentationOverCurrentContext = 6;
inline constexpr UIModalPresentationStyle UIModalPresentationPopover = 7;

using UIModalTransitionStyle = long;
inline constexpr UIModalTransitionStyle UIModalTransitionStyleCoverVertical = 0;
inline constexpr UIModalTransitionStyle UIModalTransitionStyleFlipHorizontal = 1;
inline constexpr UIModalTransitionStyle UIModalTransitionStyleCrossDissolve = 2;

using UIRectEdge = unsigned long;
inline constexpr UIRectEdge UIRectEdgeNone = 0;
inline constexpr UIRectEdge UIRectEdgeTop = 1;
inline constexpr UIRectEdge UIRectEdgeLeft = 2;
inline constexpr UIRectEdge UIRectEdgeBottom = 4;
inline constexpr UIRectEdge UIRectEdgeRight = 8;
inline constexpr UIRectEdge UIRectEdgeAll = 15;

using UIStatusBarStyle = long;
inline constexpr UIStatusBarStyle UIStatusBarStyleDefault = 0;
inline constexpr UIStatusBarStyle UIStatusBarStyleLightContent = 1;

// Length of a top or bottom layout guide.
struct UILayoutSupportLength {
  double length = 0;
};

class UIViewController : public UIResponder {
 public:
  using Ptr = std::shared_ptr<UIViewController>;
  enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

  UIViewController();
  ~UIViewController() override;

  // The view, loaded on first use through loadView and viewDidLoad.
  std::shared_ptr<UIView> view();
  std::shared_ptr<UIView> viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<UIView> view);
  void loadViewIfNeeded() { view(); }
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Called for the root view's constraint pass; the default runs the view's updateConstraints.
  virtual void updateViewConstraints();
  virtual void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator);
  virtual void traitCollectionDidChange(const std::shared_ptr<UITraitCollection>& previous) { (void)previous; }

  const std::string& title() const { return title_; }
  virtual void setTitle(std::string title);
  std::shared_ptr<UINavigationItem> navigationItem();
  std::shared_ptr<UITabBarItem> tabBarItem();
  const std::vector<std::shared_ptr<UIBarButtonItem>>& toolbarItems() const { return toolbarItems_; }
  void setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
  void setToolbarItemsAnimated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated);
  bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
  void setHidesBottomBarWhenPushed(bool h) { hidesBottomBarWhenPushed_ = h; }
  bool isEditing() const { return editing_; }
  virtual void setEditingAnimated(bool editing, bool animated);

  // Appearance. Callbacks run only on a real change of state (no duplicate will/did calls);
  // a begin in the opposite direction while a transition runs reverses it.
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition();
  virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }
  AppearanceState appearanceState() const { return appearance_; }
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  bool isMovingToParentViewController() const { return movingToParent_; }
  bool isMovingFromParentViewController() const { return movingFromParent_; }

  // Containment. The parent is unretained (it owns its children).
  UIViewController* parentViewController() const { return parent_; }
  const std::vector<Ptr>& childViewControllers() const { return children_; }
  const std::vector<Ptr>& children() const { return children_; }
  virtual void addChildViewController(const Ptr& child);
  virtual void removeFromParentViewController();
  virtual void willMoveToParentViewController(UIViewController* parent) { (void)parent; }
  virtual void didMoveToParentViewController(UIViewController* parent) { (void)parent; }
  UINavigationController* navigationController() const;
  UISplitViewController* splitViewController() const;
  UITabBarController* tabBarController() const;

  // Showing as the platform routes it: inside a navigation controller a push, inside a split view
  // its own rule, else a presentation.
  virtual void showViewController(const Ptr& vc, UIResponder* sender);
  virtual void showDetailViewController(const Ptr& vc, UIResponder* sender);

  // Presentation. The presented controller is owned by the presenter; the back reference is not.
  void presentViewController(const Ptr& vc, bool animated, std::function<void()> completion = nullptr);
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  const Ptr& presentedViewController() const { return presented_; }
  UIViewController* presentingViewController() const;
  UIModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(UIModalPresentationStyle s) { modalPresentationStyle_ = s; }
  UIModalTransitionStyle modalTransitionStyle() const { return modalTransitionStyle_; }
  void setModalTransitionStyle(UIModalTransitionStyle s) { modalTransitionStyle_ = s; }
  bool definesPresentationContext() const { return definesPresentationContext_; }
  void setDefinesPresentationContext(bool d) { definesPresentationContext_ = d; }
  bool isModalInPresentation() const { return modalInPresentation_; }
  void setModalInPresentation(bool m) { modalInPresentation_ = m; }
  // Made on first use when the style is popover (null otherwise).
  UIPopoverPresentationController* popoverPresentationController();
  CGSize preferredContentSize() const { return preferredContentSize_; }
  void setPreferredContentSize(CGSize s) { preferredContentSize_ = s; }

  // Layout guides and extended layout.
  UIRectEdge edgesForExtendedLayout() const { return edgesForExtendedLayout_; }
  void setEdgesForExtendedLayout(UIRectEdge e) { edgesForExtendedLayout_ = e; }
  bool extendedLayoutIncludesOpaqueBars() const { return extendedLayoutIncludesOpaqueBars_; }
  void setExtendedLayoutIncludesOpaqueBars(bool e) { extendedLayoutIncludesOpaqueBars_ = e; }
  bool automaticallyAdjustsScrollViewInsets() const { return adjustsScrollInsets_; }
  void setAutomaticallyAdjustsScrollViewInsets(bool a) { adjustsScrollInsets_ = a; }
  UIEdgeInsets additionalSafeAreaInsets() const { return additionalSafeAreaInsets_; }
  void setAdditionalSafeAreaInsets(UIEdgeInsets i) { additionalSafeAreaInsets_ = i; }
  // Lengths of the top and bottom layout guides: the view's safe-area insets.
  UILayoutSupportLength topLayoutGuide();
  UILayoutSupportLength bottomLayoutGuide();
  virtual std::shared_ptr<UITraitCollection> traitCollection() const;
  void setOverrideTraitCollection(std::shared_ptr<UITraitCollection> traits) { overrideTraits_ = std::move(traits); }
  // The coordinator of the transition that involves this controller (asked up the parents).
  virtual UIViewControllerTransitionCoordinator* transitionCoordinator() {
    return parent_ ? parent_->transitionCoordinator() : nullptr;
  }

  // Status bar and rotation.
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyleDefault; }
  virtual UIViewController* childViewControllerForStatusBarHidden() const { return nullptr; }
  virtual UIViewController* childViewControllerForStatusBarStyle() const { return nullptr; }
  void setNeedsStatusBarAppearanceUpdate() { ++statusBarUpdates_; }
  int statusBarAppearanceUpdateCount() const { return statusBarUpdates_; }
  virtual bool shouldAutorotate() const { return true; }
  virtual bool shouldAutomaticallyForwardRotationMethods() const { return true; }
  static void attemptRotationToDeviceOrientation();
  static int rotationAttempts();

  // The storyboard the controller came from (null for controllers made in code).
  const std::shared_ptr<UIStoryboard>& storyboard() const { return storyboard_; }
  void setStoryboard(std::shared_ptr<UIStoryboard> s) { storyboard_ = std::move(s); }
  virtual void awakeFromNib() {}
  // The segue that unwinds from a controller to this one: the platform's plain segue.
  virtual std::shared_ptr<UIStoryboardSegue> segueForUnwindingToViewController(const Ptr& toViewController,
                                                                               const Ptr& fromViewController,
                                                                               const std::string& identifier);

  UIResponder* nextResponder() const override;
  // The dynamic class name (demangled), for the driver and dumps.
  std::string className() const;

  // viewDidAppear: and viewDidDisappear: are dispatched through the method table (class
  // "UIViewController", selectors below, signature AppearanceMethod), so code may replace them and
  // call through to the implementation it displaced. The class's own implementation calls the
  // controller's virtual method; it is installed at start-up and again by installAppearanceMethods.
  using AppearanceMethod = void(UIViewController& viewController, bool animated);
  static constexpr const char* kViewDidAppearSelector = "viewDidAppear:";
  static constexpr const char* kViewDidDisappearSelector = "viewDidDisappear:";
  static void installAppearanceMethods();

  // Containers move views while they run their own appearance calls; while one of these
  // is alive, views entering or leaving a window do not start appearance calls by themselves.
  struct AppearanceSuspension {
    AppearanceSuspension();
    ~AppearanceSuspension();
    AppearanceSuspension(const AppearanceSuspension&) = delete;
    AppearanceSuspension& operator=(const AppearanceSuspension&) = delete;
  };
  static bool appearanceSuspended();
  // Called by UIView when a controller's root view enters or leaves a window.
  static void viewWindowDidChange(UIViewController* vc, bool inWindow);

  // For containers: the children that receive this controller's forwarded appearance calls.
  virtual std::vector<UIViewController*> childrenForAppearanceForwarding() const;

  // Set by containers (navigation, split, tab) on the children they hold.
  void setMovingToParent(bool m) { movingToParent_ = m; }
  void setMovingFromParent(bool m) { movingFromParent_ = m; }

 protected:
  // The frame a presented controller's view takes in the window.
  virtual CGRect frameForPresentedView() const;

 private:
  void finishPendingPresentation();
  void dismissPresented(bool animated, std::function<void()> completion);

  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIStoryboard> storyboard_;
  std::string title_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  std::shared_ptr<UITabBarItem> tabBarItem_;
  std::vector<std::shared_ptr<UIBarButtonItem>> toolbarItems_;
  bool hidesBottomBarWhenPushed_ = false;
  bool editing_ = false;
  AppearanceState appearance_ = AppearanceState::Disappeared;
  bool appearanceAnimated_ = false;
  bool beingPresented_ = false, beingDismissed_ = false;
  bool movingToParent_ = false, movingFromParent_ = false;
  UIViewController* parent_ = nullptr;
  std::vector<Ptr> children_;
  Ptr presented_;
  UIViewController* presenting_ = nullptr;
  UIModalPresentationStyle modalPresentationStyle_ = UIModalPresentationAutomatic;
  UIModalTransitionStyle modalTransitionStyle_ = UIModalTransitionStyleCoverVertical;
  bool definesPresentationContext_ = false;
  bool modalInPresentation_ = false;
  std::shared_ptr<UIPopoverPresentationController> popover_;
  CGSize preferredContentSize_;
  UIRectEdge edgesForExtendedLayout_ = UIRectEdgeAll;
  bool extendedLayoutIncludesOpaqueBars_ = false;
  bool adjustsScrollInsets_ = true;
  UIEdgeInsets additionalSafeAreaInsets_;
  std::shared_ptr<UITraitCollection> overrideTraits_;
  int statusBarUpdates_ = 0;
  std::function<void()> pendingPresentationFinish_;
  uint64_t pendingPresentationTimer_ = 0;
  // The presentation style resolved at presentation time.
  UIModalPresentationStyle presentedAs_ = UIModalPresentationFullScreen;
  // Full-screen presentations take the presenter's view out of the window until dismissal.
  std::shared_ptr<UIView> removedPresenterView_;
  UIView* removedPresenterSuperview_ = nullptr;
};
