// Page changes with containment and appearance calls.
#include "platform/uikit/UIPageViewController.h"

#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIView.h"

// Swaps the shown pages while keeping containment, view hierarchy and appearance calls in step.
// Both a programmatic change and a user swipe end in the same private routine, which compares the
// old page list with the new one and treats just the difference as arriving or leaving. Pages set
// before the view is loaded are merely recorded and get their views attached when it loads.
UIPageViewController::UIPageViewController(UIPageViewControllerTransitionStyle style,
                                           UIPageViewControllerNavigationOrientation orientation,
                                           Value::Dictionary options)
    : style_(style), orientation_(orientation), options_(std::move(options)) {}

// An option that does not hold a number counts as a spacing of 0.
double UIPageViewController::interPageSpacing() const {
  const Value& v = options_[UIPageViewControllerOptionInterPageSpacingKey];
  return v.isNumber() ? v.doubleValue() : 0;
}

void UIPageViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // Held until the end of the method, so that it covers the adding of every page view.
  AppearanceSuspension hold;
  for (auto& p : pages_) {
    p->view()->setFrame(view()->bounds());
    p->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->addSubview(p->view());
  }
}

std::vector<UIViewController*> UIPageViewController::childrenForAppearanceForwarding() const {
  std::vector<UIViewController*> out;
  for (auto& p : pages_) out.push_back(p.get());
  return out;
}

void UIPageViewController::show(std::vector<Ptr> vcs) {
  // A copy, because pages_ is overwritten below while the old list is still needed to find who
  // leaves. Going from {A} to {B}, A disappears and B appears; going from {A} to {A}, neither gets
  // an appearance or parent call.
  auto old = pages_;
  bool visible = appearanceState() == AppearanceState::Appeared;
  for (auto& vc : vcs) {
    if (vc->parentViewController() != this) addChildViewController(vc);
  }
  // Loads the new views before the appearance calls begin, so viewDidLoad comes ahead of
  // viewWillAppear.
  if (isViewLoaded())
    for (auto& vc : vcs) vc->view();
  if (visible) {
    for (auto& o : old)
      if (std::find(vcs.begin(), vcs.end(), o) == vcs.end()) o->beginAppearanceTransition(false, false);
    for (auto& vc : vcs)
      if (std::find(old.begin(), old.end(), vc) == old.end()) vc->beginAppearanceTransition(true, false);
  }
  pages_ = vcs;
  if (isViewLoaded()) {
    AppearanceSuspension hold;
    for (auto& o : old)
      if (std::find(vcs.begin(), vcs.end(), o) == vcs.end() && o->isViewLoaded()) o->view()->removeFromSuperview();
    // Pages lie under whatever else the page controller's view holds (a panel shown over the
    // page stays over the next page too).
    for (size_t i = 0; i < vcs.size(); ++i) {
      const auto& vc = vcs[i];
      vc->view()->setFrame(view()->bounds());
      vc->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
      // A view already in place is not inserted again, which keeps its position among its
      // siblings.
      if (vc->view()->superview() != view().get()) view()->insertSubviewAtIndex(vc->view(), static_cast<long>(i));
    }
  }
  if (visible) {
    for (auto& o : old)
      if (std::find(vcs.begin(), vcs.end(), o) == vcs.end()) o->endAppearanceTransition();
    for (auto& vc : vcs)
      if (std::find(old.begin(), old.end(), vc) == old.end()) vc->endAppearanceTransition();
  }
  // Completes the containment begun by addChildViewController, once the view is in place.
  for (auto& vc : vcs)
    if (std::find(old.begin(), old.end(), vc) == old.end()) vc->didMoveToParentViewController(this);
  for (auto& o : old) {
    if (std::find(vcs.begin(), vcs.end(), o) == vcs.end()) {
      // Must come before the removal, while the page still has its parent.
      o->willMoveToParentViewController(nullptr);
      o->removeFromParentViewController();
    }
  }
}

void UIPageViewController::setViewControllers(std::vector<Ptr> vcs, UIPageViewControllerNavigationDirection,
                                              bool animated, std::function<void(bool)> completion) {
  // The change happens at once even when animated; the flag just delays the completion by 0.35,
  // and the completion receives true either way.
  show(std::move(vcs));
  if (completion) {
    if (animated) UIKitScheduler::after(0.35, [completion] { completion(true); });
    else completion(true);
  }
}

bool UIPageViewController::swipeByUser(bool forward) {
  auto* ds = dataSource();
  if (!ds || pages_.empty()) return false;
  UIViewController* current = pages_.front().get();
  Ptr next = forward ? ds->pageViewControllerViewControllerAfterViewController(this, current)
                     : ds->pageViewControllerViewControllerBeforeViewController(this, current);
  if (!next) return false;
  if (auto* d = delegate()) d->pageViewControllerWillTransitionToViewControllers(this, {next});
  // Copied before show replaces the list, since the delegate is told which pages were left.
  auto previous = pages_;
  show({next});
  // Looked up afresh, because the callbacks run during show may have replaced or released the
  // delegate.
  if (auto* d = delegate())
    d->pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(this, true, previous, true);
  return true;
}
