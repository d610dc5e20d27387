// View loading, appearance state, containment, and the replaceable appearance methods.
#include "platform/uikit/UIViewController.h"

#include <algorithm>

#include "platform/runtime/MethodTable.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIPopoverPresentationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UIStoryboardSegue.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITabBarItem.h"
#include "platform/uikit/UITraitCollection.h"
#include "platform/uikit/UIView.h"

namespace {
// Runs a controller's life: the view is created on first use, appearance moves through a begin and
// an end step, and children sit in an owning list with raw pointers back to their parent. The
// begin step sets the state and calls the "will" methods; the end step sends the "did" methods
// through a method table, so a replaced implementation takes effect. Both steps pass on to
// children whose views lie inside this controller's view. A child's view entering or leaving a
// window drives the same steps, unless a suspension is in force.
int& suspension() {
  static int n = 0;
  return n;
}
int& rotations() {
  static int n = 0;
  return n;
}
// Calls the implementation in force for the selector; the controller's own method when the table
// has none (it was cleared).
void dispatchAppearance(UIViewController& vc, const char* selector, bool appear, bool animated) {
  // Looked up afresh on each call, so an implementation replaced at run time applies from the next
  // appearance on. The class name is fixed, whatever the controller's real type, so a replacement
  // covers subclasses too.
  auto method = MethodTable::shared().implementation<UIViewController::AppearanceMethod>("UIViewController", selector);
  if (method) {
    method(vc, animated);
  } else if (appear) {
    vc.viewDidAppear(animated);
  } else {
    vc.viewDidDisappear(animated);
  }
}

// The class's own implementations are in the table before any code can look for them.
const bool appearanceMethodsInstalled = (UIViewController::installAppearanceMethods(), true);
}  // namespace

void UIViewController::installAppearanceMethods() {
  auto& table = MethodTable::shared();
  // The entry calls the controller's method directly and not through dispatchAppearance, so
  // dispatching through the table doesn't lead straight back into it.
  table.setImplementation<AppearanceMethod>("UIViewController", kViewDidAppearSelector, false,
                                            [](UIViewController& vc, bool animated) { vc.viewDidAppear(animated); });
  table.setImplementation<AppearanceMethod>("UIViewController", kViewDidDisappearSelector, false,
                                            [](UIViewController& vc, bool animated) { vc.viewDidDisappear(animated); });
}

UIViewController::UIViewController() = default;

// Children and a presented controller may have other owners and outlive this one. Their raw back
// pointers must be cleared, or a later walk up the parent chain would read freed memory.
UIViewController::~UIViewController() {
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
  // Compares first, because the view may since have been given to another controller, whose
  // delegate link must stay.
  if (view_ && view_->viewDelegate() == this) view_->setViewDelegate(nullptr);
}

// ---- view

std::shared_ptr<UIView> UIViewController::view() {
  // view_ is set before viewDidLoad runs, so viewDidLoad can call view() without loading twice. An
  // override of loadView must not call view() before setting one: view_ is still null then, and
  // loading would start over.
  if (!view_) {
    loadView();
    // Covers a loadView override that returns without setting a view.
    if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds()));
    viewDidLoad();
  }
  return view_;
}

// Doesn't call viewDidLoad itself. Setting null unloads the view, and the next view() call loads a
// new one and runs viewDidLoad again.
void UIViewController::setView(std::shared_ptr<UIView> view) {
  if (view_ && view_->viewDelegate() == this) view_->setViewDelegate(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewDelegate(this);
}

void UIViewController::loadView() { setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds())); }

void UIViewController::updateViewConstraints() {
  // Uses view_ and not view(), so updating constraints doesn't force the view to load.
  if (view_) view_->updateConstraints();
}

void UIViewController::viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* c) {
  // Loops over a copy, so a child that changes the child list during the call can't break the
  // loop, and the copied pointers keep each child alive until it ends.
  for (auto& child : std::vector<Ptr>(children_)) child->viewWillTransitionToSize(size, c);
}

void UIViewController::setTitle(std::string title) {
  title_ = std::move(title);
  // An existing item is updated here; one created later picks up title_ in navigationItem().
  if (navigationItem_) navigationItem_->setTitle(title_);
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
  if (!navigationItem_) { navigationItem_ = std::make_shared<UINavigationItem>(title_); }
  return navigationItem_;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
  if (!tabBarItem_) tabBarItem_ = std::make_shared<UITabBarItem>();
  return tabBarItem_;
}

void UIViewController::setToolbarItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) {
  setToolbarItemsAnimated(std::move(items), false);
}

void UIViewController::setToolbarItemsAnimated(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  toolbarItems_ = std::move(items);
  if (auto* nav = navigationController()) nav->toolbarItemsDidChange(this);
}

void UIViewController::setEditingAnimated(bool editing, bool) { editing_ = editing; }

// ---- appearance

void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // A repeated call in the same direction returns here, before the children are told, so
    // viewWillAppear isn't sent twice. Reversing midway is allowed: beginning a disappearance
    // while Appearing moves to Disappearing, and the end step then sends just viewDidDisappear.
    if (appearance_ == AppearanceState::Appearing || appearance_ == AppearanceState::Appeared) return;
    appearance_ = AppearanceState::Appearing;
    appearanceAnimated_ = animated;
    // Loads the view before viewWillAppear. Without a view, the forwarding below would also find
    // no children.
    view();
    viewWillAppear(animated);
  } else {
    if (appearance_ == AppearanceState::Disappearing || appearance_ == AppearanceState::Disappeared) return;
    appearance_ = AppearanceState::Disappearing;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
  }
  if (shouldAutomaticallyForwardAppearanceMethods()) {
    for (auto* child : childrenForAppearanceForwarding()) child->beginAppearanceTransition(appearing, animated);
  }
}

void UIViewController::endAppearanceTransition() {
  // Copied first, because the method called below may begin another transition and overwrite the
  // field, which would change what this one reports.
  bool animated = appearanceAnimated_;
  if (appearance_ == AppearanceState::Appearing) {
    appearance_ = AppearanceState::Appeared;
    dispatchAppearance(*this, kViewDidAppearSelector, true, animated);
  } else if (appearance_ == AppearanceState::Disappearing) {
    appearance_ = AppearanceState::Disappeared;
    dispatchAppearance(*this, kViewDidDisappearSelector, false, animated);
  } else {
    // An end without a matching begin sends nothing, to this controller or its children.
    return;
  }
  if (shouldAutomaticallyForwardAppearanceMethods()) {
    for (auto* child : childrenForAppearanceForwarding()) child->endAppearanceTransition();
  }
}

std::vector<UIViewController*> UIViewController::childrenForAppearanceForwarding() const {
  std::vector<UIViewController*> out;
  if (!view_) return out;
  for (auto& c : children_) {
    // Skips children whose view isn't loaded or sits outside this view. Reading c->view_ directly
    // avoids loading a view just to ask.
    if (c->view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c.get());
  }
  return out;
}

// A count and not a flag, so scopes can nest: with two alive it is 2, and when the inner one ends
// it is 1, which still suspends.
UIViewController::AppearanceSuspension::AppearanceSuspension() { ++suspension(); }
UIViewController::AppearanceSuspension::~AppearanceSuspension() { --suspension(); }
bool UIViewController::appearanceSuspended() { return suspension() > 0; }

void UIViewController::viewWindowDidChange(UIViewController* vc, bool inWindow) {
  if (!vc || appearanceSuspended()) return;
  UIViewController* parent = vc->parent_;
  // A controller without a parent gets no transition from here, nor does one whose parent chooses
  // to forward appearance itself.
  if (!parent || !parent->shouldAutomaticallyForwardAppearanceMethods()) return;
  if (inWindow) {
    if (parent->appearance_ == AppearanceState::Appeared) {
      // The parent has already appeared, so no later end step will come from it and the child gets
      // both steps at once. If the parent is still Appearing, the child gets just the begin step,
      // and the parent's own end step completes it.
      vc->beginAppearanceTransition(true, false);
      vc->endAppearanceTransition();
    } else if (parent->appearance_ == AppearanceState::Appearing) {
      vc->beginAppearanceTransition(true, parent->appearanceAnimated_);
    }
  } else if (vc->appearance_ == AppearanceState::Appeared || vc->appearance_ == AppearanceState::Appearing) {
    vc->beginAppearanceTransition(false, false);
    vc->endAppearanceTransition();
  }
}

// ---- containment

void UIViewController::addChildViewController(const Ptr& child) {
  // Null, the controller itself and a child already held here are ignored, so a child can't be
  // listed twice.
  if (!child || child.get() == this || child->parent_ == this) return;
  if (child->parent_) child->removeFromParentViewController();
  // Sent before the child is linked. As in UIKit, didMoveToParentViewController is left to the
  // caller when adding, while removal sends it itself.
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = this;
}

void UIViewController::removeFromParentViewController() {
  UIViewController* p = parent_;
  if (!p) return;
  auto it = std::find_if(p->children_.begin(), p->children_.end(), [&](auto& c) { return c.get() == this; });
  Ptr keep;
  if (it != p->children_.end()) {
    // The parent's list may hold the last reference to this controller. Keeping one until the
    // method returns stops the erase from destroying the object that is still running.
    keep = *it;
    p->children_.erase(it);
  }
  parent_ = nullptr;
  didMoveToParentViewController(nullptr);
}

UINavigationController* UIViewController::navigationController() const {
  // Starts at the parent, so a navigation controller doesn't find itself.
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* n = dynamic_cast<UINavigationController*>(p)) return n;
  }
  return nullptr;
}

UISplitViewController* UIViewController::splitViewController() const {
  // Starts at this controller, so a split view controller returns itself, unlike the navigation
  // and tab bar lookups.
  for (const UIViewController* p = this; p; p = p->parent_) {
    if (auto* s = dynamic_cast<const UISplitViewController*>(p)) return const_cast<UISplitViewController*>(s);
  }
  return nullptr;
}

UITabBarController* UIViewController::tabBarController() const {
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* t = dynamic_cast<UITabBarController*>(p)) return t;
  }
  return nullptr;
}

// ---- guides, traits, responder chain

UILayoutSupportLength UIViewController::topLayoutGuide() { return {view()->safeAreaInsets().top}; }
// Goes through view(), so asking for the guide loads the view. The result is a snapshot and
// doesn't follow later inset changes.
UILayoutSupportLength UIViewController::bottomLayoutGuide() { return {view()->safeAreaInsets().bottom}; }

std::shared_ptr<UITraitCollection> UIViewController::traitCollection() const {
  // The nearest override wins: a child without one takes its parent's, and the screen's traits
  // apply when nobody up the chain has any.
  if (overrideTraits_) return overrideTraits_;
  if (parent_) return parent_->traitCollection();
  return UIScreen::mainScreen()->traitCollection();
}

UIResponder* UIViewController::nextResponder() const {
  // Reads view_ directly, so walking the chain doesn't load a view. The presenter comes last, and
  // null ends the chain.
  if (view_ && view_->superview()) return view_->superview();
  if (parent_) return parent_;
  return presenting_;
}

void UIViewController::attemptRotationToDeviceOrientation() { ++rotations(); }
int UIViewController::rotationAttempts() { return rotations(); }

UIPopoverPresentationController* UIViewController::popoverPresentationController() {
  // A popover controller created earlier is kept when the style changes, hidden behind null, and
  // handed out again once the style is popover. The pointer is owned by this controller.
  if (modalPresentationStyle_ != UIModalPresentationPopover) return nullptr;
  if (!popover_) popover_ = std::make_shared<UIPopoverPresentationController>(this);
  return popover_.get();
}

std::shared_ptr<UIStoryboardSegue> UIViewController::segueForUnwindingToViewController(const Ptr& to, const Ptr& from,
                                                                                       const std::string& identifier) {
  return std::make_shared<UIStoryboardSegue>(identifier, from, to);
}
