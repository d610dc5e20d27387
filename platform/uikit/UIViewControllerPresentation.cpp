// Modal presentation and dismissal with their appearance order:
// present: presenter will-disappear, presented will-appear, presented did-appear, presenter did-disappear;
// dismiss: presented will-disappear, presenter will-appear, presenter did-appear, presented did-disappear.
// The presenter takes part only when the presented view covers it (full screen, current context).
#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIPopoverPresentationController.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {
// Puts one controller's view over another's and later takes it away, keeping both sides'
// appearance calls in order. Presenting and dismissing share a shape: link state and will-calls
// happen at once, and a finish closure then does the did-calls, view removal and completion.
// Without animation the closure runs immediately; otherwise it waits in the presenter's single
// pending slot for a timer. A later present or dismiss flushes that slot first, so it starts from
// settled state. The presenter holds a strong reference to the presented controller, which points
// back with a raw pointer.
constexpr double kPresentationDuration = 0.4;

bool coversPresenter(UIModalPresentationStyle s) {
  // The styles that cover are the ones whose presenter gets appearance calls and has its view
  // taken out. The "over" styles and the sheets leave the presenter in place.
  return s == UIModalPresentationFullScreen || s == UIModalPresentationCurrentContext;
}

// Automatic (-2) becomes page sheet (1), which doesn't cover the presenter. Off iPad, popover and
// form sheet become page sheet too, so the anchor check in presentViewController applies to iPad
// only.
UIModalPresentationStyle resolveStyle(UIViewController* vc) {
  UIModalPresentationStyle s = vc->modalPresentationStyle();
  bool pad = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
  if (s == UIModalPresentationAutomatic) return UIModalPresentationPageSheet;
  if (!pad && (s == UIModalPresentationPopover || s == UIModalPresentationFormSheet))
    return UIModalPresentationPageSheet;
  return s;
}
}  // namespace

// Reads presentedAs_, so that must be set before the call.
CGRect UIViewController::frameForPresentedView() const {
  UIWindow* w = UIWindow::keyWindow();
  CGRect b = w ? w->bounds() : CGRect{};
  bool pad = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
  if (pad && (presentedAs_ == UIModalPresentationFormSheet || presentedAs_ == UIModalPresentationPopover)) {
    CGSize s = preferredContentSize_;
    // One non-positive side discards both: 400 by 0 becomes 540 by 620. In a 1024 by 768 window
    // that is centred at x = (1024 - 540) / 2 = 242 and y = (768 - 620) / 2 = 74.
    if (s.width <= 0 || s.height <= 0) s = {540, 620};
    return {{(b.size.width - s.width) / 2, (b.size.height - s.height) / 2}, s};
  }
  return b;
}

// Runs the waiting finish closure now, whether it belongs to a presentation or a dismissal; does
// nothing when none waits.
void UIViewController::finishPendingPresentation() {
  if (!pendingPresentationFinish_) return;
  UIKitScheduler::cancel(pendingPresentationTimer_);
  // The slot is emptied before the call because the closure's completion may start another
  // presentation, which stores its own closure here.
  auto f = std::move(pendingPresentationFinish_);
  pendingPresentationFinish_ = nullptr;
  f();
}

void UIViewController::showViewController(const Ptr& vc, UIResponder* sender) {
  if (auto* nav = navigationController()) return nav->pushViewController(vc, true);
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* split = dynamic_cast<UISplitViewController*>(p)) return split->showViewController(vc, sender);
  }
  presentViewController(vc, true);
}

// Looks for a split view before any navigation controller, so a controller inside both reaches the
// split view's detail rule instead of a push.
void UIViewController::showDetailViewController(const Ptr& vc, UIResponder* sender) {
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* split = dynamic_cast<UISplitViewController*>(p)) return split->showDetailViewController(vc, sender);
  }
  showViewController(vc, sender);
}

// Only the root of a containment tree carries presenting_, so a child finds its presenter by
// walking up.
UIViewController* UIViewController::presentingViewController() const {
  for (const UIViewController* v = this; v; v = v->parent_) {
    if (v->presenting_) return v->presenting_;
  }
  return nullptr;
}

void UIViewController::presentViewController(const Ptr& vc, bool animated, std::function<void()> completion) {
  if (!vc || vc.get() == this) return;
  // The presentation runs from the root of this controller's containment tree.
  UIViewController* root = this;
  while (root->parent_) root = root->parent_;
  // A dismissal still waiting here keeps presented_ set. Finishing it first stops the loop below
  // from stacking the new controller on one that is leaving.
  root->finishPendingPresentation();
  // Present on top of whatever this root already presents, as the platform's top controller would.
  while (root->presented_) {
    root->presented_->finishPendingPresentation();
    root = root->presented_.get();
  }
  if (vc->presenting_ || vc->parent_) return;  // already on screen elsewhere
  // An iPad popover must point somewhere; the platform stops the program otherwise.
  if (resolveStyle(vc.get()) == UIModalPresentationPopover) {
    auto* p = vc->popoverPresentationController();
    if (!p || !p->hasAnchor()) {
      throw Exception(kGenericException,
                      "UIPopoverPresentationController (" + vc->className() +
                          ") should have a non-nil sourceView or barButtonItem set before the presentation occurs.");
    }
  }

  UIViewController* presenter = root;
  // The resolved style is kept so that dismissal undoes what was done here, even if
  // modalPresentationStyle changes meanwhile.
  vc->presentedAs_ = resolveStyle(vc.get());
  vc->presenting_ = presenter;
  presenter->presented_ = vc;
  vc->beingPresented_ = true;
  bool covers = coversPresenter(vc->presentedAs_);
  auto presenterView = presenter->view();
  UIView* host = presenterView->window();
  if (!host) host = UIWindow::keyWindow();

  // Loading the view here makes viewDidLoad run before viewWillAppear.
  auto v = vc->view();
  if (covers) presenter->beginAppearanceTransition(false, animated);
  vc->beginAppearanceTransition(true, animated);
  {
    // The appearance calls are made explicitly, so adding the view to the window must not start
    // them a second time.
    AppearanceSuspension hold;
    v->setFrame(vc->frameForPresentedView());
    if (host) {
      host->addSubview(v);
      if (auto* w = dynamic_cast<UIWindow*>(host)) w->layoutHierarchy();
    }
  }

  std::weak_ptr<UIViewController> weakVc = vc;
  auto finish = [weakVc, presenter, covers, completion = std::move(completion)] {
    auto vc = weakVc.lock();
    if (!vc) return;
    vc->endAppearanceTransition();
    if (covers && vc->presenting_ == presenter) {
      AppearanceSuspension hold;
      auto pv = presenter->view();
      // The view and its superview are remembered on the presented controller for dismissPresented
      // to put back. A presenter view with no superview leaves nothing to restore.
      if (pv->superview()) {
        vc->removedPresenterSuperview_ = pv->superview();
        vc->removedPresenterView_ = pv;
        pv->removeFromSuperview();
      }
      presenter->endAppearanceTransition();
    }
    vc->beingPresented_ = false;
    if (completion) completion();
  };
  if (animated) {
    presenter->pendingPresentationFinish_ = finish;
    // The closure holds the presenter as a raw pointer, so the timer locks a weak reference before
    // running it.
    std::weak_ptr<UIViewController> weakPresenter =
        std::static_pointer_cast<UIViewController>(presenter->shared_from_this());
    presenter->pendingPresentationTimer_ = UIKitScheduler::after(kPresentationDuration, [weakPresenter] {
      if (auto p = weakPresenter.lock()) {
        p->pendingPresentationTimer_ = 0;
        p->finishPendingPresentation();
      }
    });
  } else {
    finish();
  }
}

// If A presents B and B presents C, a call on B or C removes C, while a call on A removes C and
// then B. With nothing to dismiss, the completion still runs.
void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // The receiver dismisses what it presents; a presented controller (or a child of one) asks
  // its presenter.
  UIViewController* target = nullptr;
  UIViewController* root = this;
  while (root->parent_) root = root->parent_;
  if (root->presented_) target = root;
  else if (root->presenting_) target = root->presenting_;
  if (!target) {
    if (completion) completion();
    return;
  }
  target->dismissPresented(animated, std::move(completion));
}

void UIViewController::dismissPresented(bool animated, std::function<void()> completion) {
  // A presentation still in progress must end first, because its closure is what removes the
  // presenter's view and records where to restore it.
  finishPendingPresentation();
  Ptr vc = presented_;
  if (!vc) return;
  vc->finishPendingPresentation();
  // Anything the presented controller presents goes first, without animation.
  if (vc->presented_) vc->dismissPresented(false, nullptr);
  bool covers = coversPresenter(vc->presentedAs_);
  vc->beingDismissed_ = true;
  vc->beginAppearanceTransition(false, animated);
  if (covers) {
    AppearanceSuspension hold;
    if (vc->removedPresenterView_ && vc->removedPresenterSuperview_) {
      UIView* sv = vc->removedPresenterSuperview_;
      // Going in below keeps the outgoing view on top until the finish closure removes it.
      if (vc->view()->superview() == sv) sv->insertSubviewBelowSubview(vc->removedPresenterView_, vc->view().get());
      else sv->addSubview(vc->removedPresenterView_);
    }
    vc->removedPresenterView_.reset();
    vc->removedPresenterSuperview_ = nullptr;
    beginAppearanceTransition(true, animated);
  }
  // Capturing vc strongly keeps it alive after presented_ is reset, while its remaining fields are
  // cleared.
  auto finish = [this, vc, covers, completion = std::move(completion)] {
    if (covers) endAppearanceTransition();
    {
      AppearanceSuspension hold;
      if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
    }
    vc->endAppearanceTransition();
    if (presented_ == vc) presented_.reset();
    vc->presenting_ = nullptr;
    vc->beingDismissed_ = false;
    // Runs last, when the links are already cleared, so the completion can present again from this
    // controller.
    if (completion) completion();
  };
  if (animated) {
    pendingPresentationFinish_ = finish;
    std::weak_ptr<UIViewController> weakSelf = std::static_pointer_cast<UIViewController>(shared_from_this());
    pendingPresentationTimer_ = UIKitScheduler::after(kPresentationDuration, [weakSelf] {
      if (auto p = weakSelf.lock()) {
        p->pendingPresentationTimer_ = 0;
        p->finishPendingPresentation();
      }
    });
  } else {
    finish();
  }
}
