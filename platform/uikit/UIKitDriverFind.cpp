// The driver's finding: the screen on top, views by text, label or class, bar items, fields and
// switches beside their labels, and whether a touch reaches a view.
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScreenGeometry.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace {

UIViewController* owningController(UIView* view) { return UIKitScreenGeometry::owningController(view); }

// The controller whose view is drawn front-most among a container's visible children.
UIViewController* frontChild(UIViewController* container) {
  if (!container->isViewLoaded()) return nullptr;
  UIView* root = container->view().get();
  UIViewController* best = nullptr;
  long bestIndex = -1;
  for (const auto& child : container->childViewControllers()) {
    if (!child->isViewLoaded() || !child->view()->isVisibleOnScreen()) continue;
    UIView* top = child->view().get();
    while (top && top->superview() != root) top = top->superview();
    if (!top) continue;
    const auto& subs = root->subviews();
    for (long i = 0; i < static_cast<long>(subs.size()); ++i) {
      if (subs[i].get() == top && i >= bestIndex) {
        bestIndex = i;
        best = child.get();
      }
    }
  }
  return best;
}

void collect(UIView* v, const std::function<bool(UIView*)>& pred, std::vector<UIView*>& out) {
  if (v->isHidden() || v->alpha() <= 0) return;
  const auto& subs = v->subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) collect(it->get(), pred, out);
  if (pred(v)) out.push_back(v);
}

}  // namespace

// A touch reaches a view only when it and every view above it take touches (a container that
// switched interaction off during a transition swallows them).
// It also has to be the view that a touch at its middle reaches: a closed side menu under the
// screen on top, or a field behind a presented screen, takes no touch; nor does a row scrolled
// out of its table's bounds.
bool UIKitDriver::acceptsTouches(UIView* view) {
  if (!view || !view->isVisibleOnScreen() || UIKitScreenGeometry::isOffScreen(view)) return false;
  // A label or image that takes no touches of its own passes them to the view it lies in.
  const UIView* first = view;
  bool passesOn = !dynamic_cast<UIControl*>(view) && !dynamic_cast<UITableViewCell*>(view) &&
                  !dynamic_cast<UICollectionViewCell*>(view) && view->gestureRecognizers().empty();
  if (!view->isUserInteractionEnabled() && passesOn) first = view->superview();
  for (const UIView* v = first; v; v = v->superview()) {
    if (!v->isUserInteractionEnabled()) return false;
  }
  return UIKitDriver::isReachable(view);
}

bool UIKitDriver::isShownToUser(UIView* view) {
  return view && view->isVisibleOnScreen() && !UIKitScreenGeometry::isOffScreen(view) &&
         !UIKitScreenGeometry::isCovered(view) && isReachable(view);
}

bool UIKitDriver::isReachable(UIView* view) {
  UIWindow* w = view ? view->window() : nullptr;
  if (!w) return false;
  CGRect f = view->convertRectToView(view->bounds(), nullptr);
  // A view that layout has not sized yet is left to the other checks.
  if (f.size.width <= 0 || f.size.height <= 0) return true;
  UIView* hit = w->hitTest({CGRectGetMidX(f), CGRectGetMidY(f)}, nullptr);
  if (!hit) return true;
  if (hit == view || hit->isDescendantOfView(view) || view->isDescendantOfView(hit)) return true;
  // Headless layout is rough at the edges (a row may reach under its own screen's bar): only a
  // view of another screen counts as lying over it, such as the screen on top of a closed menu.
  UIViewController* mine = owningController(view);
  UIViewController* other = owningController(hit);
  for (UIViewController* c = mine; c; c = c->parentViewController()) {
    if (c == other) return true;
  }
  return false;
}

bool UIKitDriver::showsLabel(UIView* view, const std::string& label) {
  if (textOf(view) == label || view->accessibilityLabel() == label) return true;
  if (auto* f = dynamic_cast<UITextField*>(view); f && f->placeholder() == label) return true;
  if (auto* s = dynamic_cast<UISegmentedControl*>(view)) {
    for (long i = 0; i < s->numberOfSegments(); ++i)
      if (s->titleForSegmentAtIndex(i) == label) return true;
  }
  return false;
}

UIWindow* UIKitDriver::window() const { return UIWindow::keyWindow(); }

UIViewController* UIKitDriver::topViewController() const {
  UIWindow* w = window();
  if (!w || !w->rootViewController()) return nullptr;
  UIViewController* vc = w->rootViewController().get();
  for (int guard = 0; guard < 100; ++guard) {
    if (vc->presentedViewController()) {
      vc = vc->presentedViewController().get();
      continue;
    }
    if (auto* nav = dynamic_cast<UINavigationController*>(vc); nav && nav->topViewController()) {
      vc = nav->topViewController().get();
      continue;
    }
    if (auto* tab = dynamic_cast<UITabBarController*>(vc); tab && tab->selectedViewController()) {
      vc = tab->selectedViewController().get();
      continue;
    }
    if (auto* split = dynamic_cast<UISplitViewController*>(vc); split && !split->viewControllers().empty()) {
      vc = split->isCollapsed() ? split->viewControllers().front().get() : split->viewControllers().back().get();
      continue;
    }
    // Any other container (a sliding container, a page controller, a controller that embeds a
    // navigation controller): the child drawn in front.
    if (UIViewController* child = frontChild(vc)) {
      vc = child;
      continue;
    }
    break;
  }
  return vc;
}

std::string UIKitDriver::textOf(UIView* v) {
  if (auto* l = dynamic_cast<UILabel*>(v)) return l->text();
  if (auto* b = dynamic_cast<UIButton*>(v)) return b->currentTitle();
  if (auto* f = dynamic_cast<UITextField*>(v)) return f->text().empty() ? f->placeholder() : f->text();
  if (auto* c = dynamic_cast<UITableViewCell*>(v)) return c->textLabel()->text();
  return "";
}

std::vector<UIView*> UIKitDriver::findViews(const std::function<bool(UIView*)>& pred) const {
  std::vector<UIView*> out;
  if (UIWindow* w = window()) collect(w, pred, out);
  return out;
}

UIView* UIKitDriver::findViewWithText(const std::string& text) const {
  // Controls win over labels inside them (a button's title label, a cell's text label).
  auto all = findViews([&](UIView* v) { return textOf(v) == text; });
  for (auto* v : all)
    if (dynamic_cast<UIControl*>(v) || dynamic_cast<UITableViewCell*>(v)) return v;
  for (auto* v : all) {
    for (UIView* a = v->superview(); a; a = a->superview()) {
      if ((dynamic_cast<UIControl*>(a) && textOf(a) == text) ||
          (dynamic_cast<UITableViewCell*>(a) && textOf(a) == text))
        return a;
    }
  }
  return all.empty() ? nullptr : all.front();
}

UIView* UIKitDriver::findViewWithAccessibilityLabel(const std::string& label) const {
  auto all = findViews([&](UIView* v) { return v->accessibilityLabel() == label; });
  return all.empty() ? nullptr : all.front();
}

UIView* UIKitDriver::findViewOfClass(const std::string& name) const {
  auto all = findViews([&](UIView* v) { return v->className() == name; });
  return all.empty() ? nullptr : all.front();
}

UIView* UIKitDriver::findViewWithTextOfClass(const std::string& text, const std::string& name) const {
  auto all = findViews([&](UIView* v) { return v->className() == name && textOf(v) == text; });
  return all.empty() ? nullptr : all.front();
}

std::shared_ptr<UIBarButtonItem> UIKitDriver::findBarButtonItem(const std::string& text) const {
  UIViewController* owner = nullptr;
  return findBarButtonItemOwner(text, &owner);
}

std::shared_ptr<UIBarButtonItem> UIKitDriver::findBarButtonItemOwner(const std::string& text,
                                                                     UIViewController** owner) const {
  *owner = nullptr;
  auto match = [&](const std::vector<std::shared_ptr<UIBarButtonItem>>& items) -> std::shared_ptr<UIBarButtonItem> {
    for (auto& i : items)
      if (i->displayText() == text || i->accessibilityLabel() == text) return i;
    return nullptr;
  };
  for (auto* v :
       findViews([](UIView* v) { return dynamic_cast<UINavigationBar*>(v) || dynamic_cast<UIToolbar*>(v); })) {
    // A bar that takes no touches of its own (its items are no views) passes none to its items.
    if (!v->isUserInteractionEnabled() || !acceptsTouches(v)) continue;
    // The action starts at the controller on top of the bar's navigation controller, so that it
    // reaches that screen and its containers, not the screen the user happens to look at last.
    UIViewController* barOwner = owningController(v);
    if (auto* nav = dynamic_cast<UINavigationController*>(barOwner); nav && nav->topViewController())
      barOwner = nav->topViewController().get();
    if (auto* bar = dynamic_cast<UINavigationBar*>(v)) {
      if (auto top = bar->topItem()) {
        auto i = match(top->leftBarButtonItems());
        if (!i) i = match(top->rightBarButtonItems());
        if (i) {
          *owner = barOwner;
          return i;
        }
      }
    } else if (auto* tb = dynamic_cast<UIToolbar*>(v)) {
      if (auto i = match(tb->items())) {
        *owner = barOwner;
        return i;
      }
    }
  }
  return nullptr;
}

UINavigationBar* UIKitDriver::backButtonBar() const {
  // The bar of the navigation controller that shows the screen on top, else the front-most bar.
  for (UIViewController* vc = topViewController(); vc; vc = vc->parentViewController()) {
    auto* nav = dynamic_cast<UINavigationController*>(vc);
    if (!nav || nav->isNavigationBarHidden()) continue;
    auto bar = nav->navigationBar();
    if (acceptsTouches(bar.get()) && bar->showsBackButton()) return bar.get();
  }
  for (auto* v : findViews([](UIView* v) { return dynamic_cast<UINavigationBar*>(v) != nullptr; })) {
    auto* bar = static_cast<UINavigationBar*>(v);
    if (acceptsTouches(bar) && bar->showsBackButton()) return bar;
  }
  return nullptr;
}

bool UIKitDriver::hasBackButton() const { return backButtonBar() != nullptr; }

UIView* UIKitDriver::editingTextField() const {
  auto* f = dynamic_cast<UITextField*>(UIResponder::firstResponder());
  return f && f->window() == window() ? f : nullptr;
}

UIView* UIKitDriver::findNear(const std::string& label, const std::function<bool(UIView*)>& isWanted) const {
  auto own =
      findViews([&](UIView* v) { return isWanted(v) && (v->accessibilityLabel() == label || textOf(v) == label); });
  for (auto* v : own)
    if (acceptsTouches(v)) return v;
  // A label beside the control: the nearest group around the label that holds exactly one.
  for (auto* text : findViews([&](UIView* v) { return !isWanted(v) && textOf(v) == label; })) {
    for (UIView* group = text->superview(); group && group != window(); group = group->superview()) {
      std::vector<UIView*> found;
      std::function<void(UIView*)> walk = [&](UIView* v) {
        if (v->isHidden() || v->alpha() <= 0) return;
        if (isWanted(v)) found.push_back(v);
        for (auto& s : v->subviews()) walk(s.get());
      };
      walk(group);
      if (found.size() == 1 && acceptsTouches(found.front())) return found.front();
      if (found.size() > 1 || dynamic_cast<UITableViewCell*>(group) || dynamic_cast<UICollectionViewCell*>(group))
        break;
    }
  }
  return nullptr;
}

UIView* UIKitDriver::findTextField(const std::string& label) const {
  if (UIView* v = findNear(label, [](UIView* v) { return dynamic_cast<UITextField*>(v) != nullptr; })) return v;
  auto byPlaceholder = findViews([&](UIView* v) {
    auto* f = dynamic_cast<UITextField*>(v);
    return f && f->placeholder() == label;
  });
  for (auto* v : byPlaceholder)
    if (acceptsTouches(v)) return v;
  return nullptr;
}

UIView* UIKitDriver::findSwitch(const std::string& label) const {
  return findNear(label, [](UIView* v) { return dynamic_cast<UISwitch*>(v) != nullptr; });
}

UIAlertController* UIKitDriver::visibleAlert() const {
  UIWindow* w = window();
  if (!w || !w->rootViewController()) return nullptr;
  UIAlertController* found = nullptr;
  for (UIViewController* vc = w->rootViewController().get(); vc; vc = vc->presentedViewController().get()) {
    if (auto* a = dynamic_cast<UIAlertController*>(vc)) found = a;
  }
  return found;
}
