// Windows, key status and the root controller's appearance.
#include "platform/uikit/UIWindow.h"

#include <algorithm>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"

namespace {
std::vector<UIWindow*>& registry() {
  static std::vector<UIWindow*> w;
  return w;
}
UIWindow*& key() {
  static UIWindow* k = nullptr;
  return k;
}
}  // namespace

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen()->bounds()) {}

UIWindow::UIWindow(CGRect frame) : UIView(frame) {
  // The qualified call sets the base flag and bypasses the override below, so a new window starts
  // hidden and no appearance calls run.
  UIView::setHidden(true);
  registry().push_back(this);
}

UIWindow::~UIWindow() {
  *alive_ = false;
  auto& r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  // A destroyed window must not stay key, or keyWindow() would hand out a dangling pointer.
  if (key() == this) key() = nullptr;
  if (rootViewController_) { UIViewController::viewWindowDidChange(rootViewController_.get(), false); }
}

std::vector<UIWindow*> UIWindow::allWindows() { return registry(); }
UIWindow* UIWindow::keyWindow() { return key(); }
bool UIWindow::isKeyWindow() const { return key() == this; }

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
  if (vc == rootViewController_) return;
  // Holds the outgoing controller until this method returns, since the assignment below may drop
  // its last owner.
  auto old = rootViewController_;
  // Only a visible window sends appearance transitions. A hidden one just swaps the views, and
  // setHidden(false) sends the appearance later.
  bool visible = !isHidden();
  UIViewController::AppearanceSuspension hold;
  if (old) {
    if (visible) old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    if (visible) old->endAppearanceTransition();
  }
  rootViewController_ = vc;
  if (vc) {
    vc->view()->setFrame(bounds());
    vc->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (visible) vc->beginAppearanceTransition(true, false);
    addSubview(vc->view());
    if (visible) {
      layoutHierarchy();
      vc->endAppearanceTransition();
    }
  }
}

void UIWindow::makeKeyWindow() { key() = this; }

void UIWindow::makeKeyAndVisible() {
  // Key status comes first, so code run by the appearance transition already finds this window as
  // the key window.
  makeKeyWindow();
  setHidden(false);
}

void UIWindow::setHidden(bool h) {
  if (h == isHidden()) return;
  UIView::setHidden(h);
  if (!rootViewController_) return;
  UIViewController::AppearanceSuspension hold;
  // A second owner keeps the controller alive through both transition calls, even if a callback
  // replaces the root.
  auto vc = rootViewController_;
  if (!h) {
    if (!vc->view()->superview()) {
      vc->view()->setFrame(bounds());
      addSubview(vc->view());
    }
    vc->beginAppearanceTransition(true, false);
    layoutHierarchy();
    vc->endAppearanceTransition();
  } else {
    vc->beginAppearanceTransition(false, false);
    vc->endAppearanceTransition();
  }
}

void UIWindow::scheduleLayoutPass() {
  if (layoutScheduled_) return;
  layoutScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  UIKitScheduler::after(0, [this, alive] {
    // The raw this may be gone when the pass runs, so the shared flag is checked before any member
    // is touched.
    if (auto a = alive.lock(); !a || !*a) return;
    // Cleared before the layout, so a request made during the pass schedules another one instead
    // of being dropped.
    layoutScheduled_ = false;
    layoutHierarchy();
  });
}

void UIWindow::layoutHierarchy() { layoutIfNeeded(); }

UIResponder* UIWindow::nextResponder() const {
  if (UIResponder* r = UIView::nextResponder()) return r;
  return UIApplication::sharedApplication();
}
