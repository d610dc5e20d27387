// The driver: finding, acting and dumping.
#include "platform/uikit/UIKitDriver.h"

#include <algorithm>
#include <climits>
#include <sstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAppearance.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIKitScreenGeometry.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UITouch.h"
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

// The table or collection cell around view when nothing between them is a control or recognizes
// gestures: the row a touch selects when view itself takes none.
UIView* cellAround(UIView* view) {
  for (UIView* v = view->superview(); v; v = v->superview()) {
    if (dynamic_cast<UITableViewCell*>(v) || dynamic_cast<UICollectionViewCell*>(v)) return v;
    if (dynamic_cast<UIControl*>(v) || !v->gestureRecognizers().empty()) return nullptr;
  }
  return nullptr;
}

// The table or collection cell that a touch on view selects: view lies in the cell and neither it
// nor anything between it and the cell is a control or recognizes gestures.
UIView* cellUnderPlainTouch(UIView* view) {
  for (UIView* v = view; v; v = v->superview()) {
    if (dynamic_cast<UITableViewCell*>(v) || dynamic_cast<UICollectionViewCell*>(v)) return v == view ? nullptr : v;
    if (dynamic_cast<UIControl*>(v) || !v->gestureRecognizers().empty()) return nullptr;
  }
  return nullptr;
}

void runReady() {
  for (int i = 0; i < 1000 && UIKitScheduler::runOnce() > 0; ++i) {}
  if (UIWindow* w = UIWindow::keyWindow()) w->layoutHierarchy();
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

bool UIKitDriver::showsLabel(UIView* view, const std::string& label) {
  if (textOf(view) == label || view->accessibilityLabel() == label) return true;
  if (auto* f = dynamic_cast<UITextField*>(view); f && f->placeholder() == label) return true;
  if (auto* s = dynamic_cast<UISegmentedControl*>(view)) {
    for (long i = 0; i < s->numberOfSegments(); ++i)
      if (s->titleForSegmentAtIndex(i) == label) return true;
  }
  return false;
}

void UIKitDriver::resetPlatform() {
  UIScreen::mainScreen()->reset();
  UIDevice::currentDevice()->reset();
  UIApplication::sharedApplication()->reset();
  UIAlertController::presentedLog().clear();
  UIKeyboard::hide();
  UIAppearance::reset();
  MFMailComposeViewController::setCanSendMail(true);
  UIView::setAnimationsEnabled(true);
}

void UIKitDriver::settle(double maxSeconds) {
  runReady();
  if (!clock_) {
    // On the real clock (scripted runs) wait, within the bound, for what is pending to finish.
    if (UIKitScheduler::nextDueTime() >= 0) {
      RunLoop::main().runUntil([] { return UIKitScheduler::nextDueTime() < 0; }, maxSeconds);
    }
    runReady();
    return;
  }
  double limit = UIKitScheduler::now() + maxSeconds;
  for (int guard = 0; guard < 10000; ++guard) {
    double due = UIKitScheduler::nextDueTime();
    if (due < 0 || due > limit) break;
    double now = UIKitScheduler::now();
    if (due > now) clock_->advance(due - now);
    runReady();
  }
  runReady();
}

void UIKitDriver::advance(double seconds) {
  if (seconds > 0) {
    if (clock_) clock_->advance(seconds);
    else RunLoop::main().runFor(seconds);
  }
  runReady();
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
    if (!acceptsTouches(v)) continue;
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

UIKitDriver::Delivery UIKitDriver::deliverTouches(UIView* view, CGPoint p, double hold) {
  Delivery delivery;
  UIWindow* w = view->window();
  if (!w) return delivery;
  auto touch = std::make_shared<UITouch>();
  touch->setWindow(w);
  touch->setView(view);
  touch->setWindowLocation(p);
  touch->setTimestamp(UIKitScheduler::now());
  UIEvent event;
  event.setTouches({touch});
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
  for (UIView* v = view; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers())
      if (g->isEnabled()) recognizers.push_back(g);
  }
  touch->setPhase(UITouchPhaseBegan);
  for (auto& g : recognizers) g->touchesBegan(touch.get());
  if (hold > 0) advance(hold);
  // A press that one of them took as its gesture (a long press began) is not a plain touch.
  for (auto& g : recognizers) {
    if (g->state() == UIGestureRecognizerStateBegan || g->state() == UIGestureRecognizerStateChanged)
      delivery.recognized = true;
  }
  touch->setPhase(UITouchPhaseEnded);
  touch->setTimestamp(UIKitScheduler::now());
  for (auto& g : recognizers) g->touchesEnded(touch.get());
  delivery.reachedRecognizers = !recognizers.empty();
  return delivery;
}

bool UIKitDriver::tap(UIView* view) {
  if (!acceptsTouches(view)) return false;
  bool done = false;
  if (auto* sw = dynamic_cast<UISwitch*>(view)) {
    if (!sw->isEnabled()) return false;
    sw->toggleByUser();
    done = true;
  } else if (auto* c = dynamic_cast<UIControl*>(view)) {
    if (!c->isEnabled()) {
      // A disabled control takes no touch: in a row (a field edited through a picker instead of
      // the keyboard) the touch selects the row.
      UIView* cellView = cellAround(view);
      return cellView && tap(cellView);
    }
    auto keep = c->sharedView();
    c->sendActionsForControlEvents(UIControlEventTouchDown);
    c->sendActionsForControlEvents(UIControlEventTouchUpInside | UIControlEventPrimaryActionTriggered);
    if (auto* f = dynamic_cast<UITextField*>(view)) f->becomeFirstResponder();
    done = true;
  } else if (auto* cell = dynamic_cast<UITableViewCell*>(view)) {
    for (UIView* a = cell->superview(); a; a = a->superview()) {
      if (auto* t = dynamic_cast<UITableView*>(a)) {
        if (auto ip = t->indexPathForCell(cell)) done = t->tapRowByUser(*ip);
        break;
      }
    }
  } else if (auto* ccell = dynamic_cast<UICollectionViewCell*>(view)) {
    for (UIView* a = ccell->superview(); a; a = a->superview()) {
      if (auto* cv = dynamic_cast<UICollectionView*>(a)) {
        if (auto ip = cv->indexPathForCell(ccell)) done = cv->tapItemByUser(*ip);
        break;
      }
    }
  } else if (UIView* cellView = cellUnderPlainTouch(view)) {
    // A label or image inside a row takes no touch of its own: the touch selects the row.
    settle();
    return tap(cellView);
  } else {
    CGRect f = view->convertRectToView(view->bounds(), nullptr);
    done = deliverTouches(view, {CGRectGetMidX(f), CGRectGetMidY(f)}, 0).reachedRecognizers;
  }
  settle();
  return done;
}

bool UIKitDriver::tapText(const std::string& text) {
  if (UIView* v = findViewWithText(text)) return tap(v);
  if (UIView* v = findViewWithAccessibilityLabel(text)) return tap(v);
  return tapBarButtonItem(text);
}

bool UIKitDriver::tapBarButtonItem(const std::string& text) {
  UIViewController* owner = nullptr;
  auto item = findBarButtonItemOwner(text, &owner);
  if (!item) return false;
  if (item->customView()) return tap(item->customView().get());
  bool ok = item->sendAction(owner ? owner : topViewController());
  settle();
  return ok;
}

bool UIKitDriver::tapLabel(const std::string& label, double hold) {
  if (tapShownLabel(label, hold)) return true;
  // Further along a list, a grid or a page: the user scrolls to it first.
  return revealLabel(label) && tapShownLabel(label, hold);
}

bool UIKitDriver::tapShownLabel(const std::string& label, double hold) {
  auto act = [&](UIView* v) { return hold > 0 ? longPress(v, hold) : tap(v); };
  // Controls and rows that show the text, then those around a label that shows it, then any view
  // that shows it, then accessibility labels; each only where a touch reaches it.
  auto shown = findViews([&](UIView* v) { return textOf(v) == label; });
  auto isTarget = [](UIView* v) { return dynamic_cast<UIControl*>(v) || dynamic_cast<UITableViewCell*>(v); };
  for (auto* v : shown)
    if (isTarget(v) && acceptsTouches(v)) return act(v);
  for (auto* v : shown) {
    for (UIView* a = v->superview(); a; a = a->superview()) {
      if (isTarget(a) && textOf(a) == label && acceptsTouches(a)) return act(a);
    }
  }
  // A segment: its title chooses it.
  for (auto* v : findViews([&](UIView* v) { return dynamic_cast<UISegmentedControl*>(v) && showsLabel(v, label); })) {
    if (acceptsTouches(v)) return hold > 0 ? longPress(v, hold) : chooseSegment(v, label);
  }
  for (auto* v : shown)
    if (acceptsTouches(v)) return act(v);
  for (auto* v : findViews([&](UIView* v) { return v->accessibilityLabel() == label; })) {
    if (acceptsTouches(v)) return act(v);
  }
  if (hold > 0) return false;
  return tapBarButtonItem(label);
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

bool UIKitDriver::tapBackButton() {
  UINavigationBar* bar = backButtonBar();
  if (!bar) return false;
  bool popped = bar->pressBackButtonByUser();
  settle();
  return popped;
}

bool UIKitDriver::longPress(UIView* view, double seconds) {
  if (!acceptsTouches(view)) return false;
  CGRect f = view->convertRectToView(view->bounds(), nullptr);
  Delivery delivery = deliverTouches(view, {CGRectGetMidX(f), CGRectGetMidY(f)}, seconds);
  settle();
  if (!delivery.recognized) {
    // No gesture took the press: a row or item is selected when the finger lifts, as after a tap.
    bool isCell = dynamic_cast<UITableViewCell*>(view) || dynamic_cast<UICollectionViewCell*>(view);
    UIView* cellView = isCell ? view : cellUnderPlainTouch(view);
    if (cellView) return tap(cellView);
  }
  return delivery.reachedRecognizers;
}

bool UIKitDriver::typeText(UIView* view, const std::string& text) {
  auto* f = dynamic_cast<UITextField*>(view);
  if (!f || !acceptsTouches(f) || !f->isEnabled()) return false;
  if (!f->becomeFirstResponder()) return false;
  f->insertText(text);
  settle();
  return true;
}

bool UIKitDriver::pressReturn(UIView* view) {
  auto* f = dynamic_cast<UITextField*>(view);
  if (!f || !f->isFirstResponder()) return false;
  bool ok = f->returnKeyByUser();
  settle();
  return ok;
}

bool UIKitDriver::clearText(UIView* view) {
  auto* f = dynamic_cast<UITextField*>(view);
  if (!f || !acceptsTouches(f) || !f->isEnabled()) return false;
  if (!f->isFirstResponder() && !f->becomeFirstResponder()) return false;
  f->clearByUser();
  settle();
  return f->text().empty();
}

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

bool UIKitDriver::setSwitch(UIView* view, bool on) {
  auto* s = dynamic_cast<UISwitch*>(view);
  if (!s) return false;
  if (s->isOn() == on) return true;
  return toggleSwitch(view) && s->isOn() == on;
}

bool UIKitDriver::toggleSwitch(UIView* view) {
  auto* s = dynamic_cast<UISwitch*>(view);
  if (!s || !acceptsTouches(s) || !s->isEnabled()) return false;
  s->toggleByUser();
  settle();
  return true;
}

bool UIKitDriver::chooseSegment(UIView* view, const std::string& title) {
  auto* s = dynamic_cast<UISegmentedControl*>(view);
  if (!s || !acceptsTouches(s)) return false;
  for (long i = 0; i < s->numberOfSegments(); ++i) {
    if (s->titleForSegmentAtIndex(i) == title) {
      bool ok = s->chooseSegmentByUser(i);
      settle();
      return ok;
    }
  }
  return false;
}

bool UIKitDriver::scroll(UIView* view, CGPoint delta) {
  auto* s = dynamic_cast<UIScrollView*>(view);
  if (!s || !acceptsTouches(s) || !s->isScrollEnabled()) return false;
  s->dragByUser(delta);
  settle();
  return true;
}

bool UIKitDriver::pickPickerRow(UIView* view, long row, long component) {
  auto* p = dynamic_cast<UIPickerView*>(view);
  if (!p || !acceptsTouches(p)) return false;
  bool ok = p->pickRowByUser(row, component);
  settle();
  return ok;
}

bool UIKitDriver::pickDate(UIView* view, double seconds) {
  auto* p = dynamic_cast<UIDatePicker*>(view);
  if (!p || !acceptsTouches(p) || !p->isEnabled()) return false;
  p->pickDateByUser(Date(seconds));
  settle();
  return true;
}

bool UIKitDriver::pan(UIView* view, CGPoint from, CGPoint to, int steps) {
  if (!acceptsTouches(view) || steps < 1) return false;
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
  for (UIView* v = view; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers())
      if (g->isEnabled()) recognizers.push_back(g);
  }
  if (recognizers.empty()) return false;
  auto touch = std::make_shared<UITouch>();
  touch->setWindow(view->window());
  touch->setView(view);
  double t = UIKitScheduler::now();
  touch->setWindowLocation(from);
  touch->setTimestamp(t);
  touch->setPhase(UITouchPhaseBegan);
  for (auto& g : recognizers) g->touchesBegan(touch.get());
  for (int i = 1; i <= steps; ++i) {
    CGPoint p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    touch->setWindowLocation(p);
    touch->setTimestamp(t + i / 60.0);
    touch->setPhase(UITouchPhaseMoved);
    for (auto& g : recognizers) g->touchesMoved(touch.get());
  }
  touch->setPhase(UITouchPhaseEnded);
  for (auto& g : recognizers) g->touchesEnded(touch.get());
  settle();
  return true;
}

bool UIKitDriver::pickRow(UITableView* table, const NSIndexPath& ip) {
  if (!acceptsTouches(table)) return false;
  bool ok = table->tapRowByUser(ip);
  settle();
  return ok;
}

bool UIKitDriver::pickRowWithText(const std::string& text) {
  auto cells = findViews([&](UIView* v) { return dynamic_cast<UITableViewCell*>(v) && textOf(v) == text; });
  if (cells.empty()) return false;
  return tap(cells.front());
}

bool UIKitDriver::swipeToDeleteRowWithText(const std::string& text) {
  auto cells = findViews([&](UIView* v) { return dynamic_cast<UITableViewCell*>(v) && textOf(v) == text; });
  if (cells.empty() || !acceptsTouches(cells.front())) return false;
  return swipeToDelete(static_cast<UITableViewCell*>(cells.front()));
}

bool UIKitDriver::swipeToDelete(UITableViewCell* cell) {
  for (UIView* a = cell->superview(); a; a = a->superview()) {
    if (auto* t = dynamic_cast<UITableView*>(a)) {
      auto ip = t->indexPathForCell(cell);
      bool ok = ip && t->swipeToDeleteRowByUser(*ip);
      settle();
      return ok;
    }
  }
  return false;
}

bool UIKitDriver::pickItem(UICollectionView* cv, const NSIndexPath& ip) {
  if (!acceptsTouches(cv)) return false;
  bool ok = cv->tapItemByUser(ip);
  settle();
  return ok;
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

namespace {
template <class T> T* frontMostPresented(UIWindow* w) {
  if (!w || !w->rootViewController()) return nullptr;
  T* found = nullptr;
  for (UIViewController* vc = w->rootViewController().get(); vc; vc = vc->presentedViewController().get()) {
    if (auto* t = dynamic_cast<T*>(vc)) found = t;
  }
  return found;
}
}  // namespace

bool UIKitDriver::answerShareSheet(const std::string& activityType, bool completed) {
  auto* sheet = frontMostPresented<UIActivityViewController>(window());
  if (!sheet) return false;
  sheet->finishWithActivity(activityType, completed);
  settle();
  return true;
}

bool UIKitDriver::answerMailComposer(long result) {
  auto* mail = frontMostPresented<MFMailComposeViewController>(window());
  if (!mail) return false;
  mail->finishWithResult(result);
  settle();
  return true;
}

bool UIKitDriver::swipePage(bool forward) {
  for (UIViewController* vc = topViewController(); vc; vc = vc->parentViewController()) {
    if (auto* pages = dynamic_cast<UIPageViewController*>(vc)) {
      bool ok = pages->swipeByUser(forward);
      settle();
      return ok;
    }
  }
  return false;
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

namespace {
// Main-queue work due within this many seconds counts as work in progress; what is due later
// (a periodic timer, a report sent in a while) does not hold a wait.
constexpr double kMainWorkHorizon = 1.0;
}  // namespace

bool UIKitDriver::waitUntilIdle(const std::function<bool()>& busy, double quiet, double maxSeconds) {
  // Real seconds waited; with a virtual clock the clock moves as well, so that delayed work falls due.
  double waited = 0;
  std::string before;
  while (waited <= maxSeconds) {
    settle();
    // Work handed to the main queue from elsewhere (a load's result, a library change), a
    // transition or animation still running, main-queue work held for a moment (a reload after a
    // sheet closes), or the caller's own work in progress.
    double now = UIKitScheduler::now(), mainDue = DispatchQueue::main()->nextScheduledUptime();
    bool mainSoon = mainDue >= 0 && mainDue - now <= kMainWorkHorizon;
    bool moving = UIKitScheduler::pendingCount() > 0 || DispatchQueue::main()->hasPendingMainWork() || mainSoon;
    if (moving || (busy && busy())) {
      double due = UIKitScheduler::nextDueTime();
      if (mainSoon && (due < 0 || mainDue < due)) due = mainDue;
      // A virtual clock moves on to what falls due later than settling looks (or fires what is due).
      if (clock_ && due >= 0) clock_->advance(std::max(due - now, 0.0));
      RunLoop::main().runFor(0.02);
      waited += 0.02;
      before.clear();
      continue;
    }
    std::string screen = dumpScreen();
    if (!before.empty() && screen == before) return true;
    before = screen;
    if (clock_) {
      // Background work runs in real time; give it a moment before moving the clock on.
      RunLoop::main().runFor(0.05);
      clock_->advance(quiet);
      waited += 0.05;
    } else {
      RunLoop::main().runFor(quiet);
      waited += quiet;
    }
  }
  return false;
}

bool UIKitDriver::answerAlert(const std::string& title) {
  auto* a = visibleAlert();
  if (!a) return false;
  bool ok = a->chooseActionWithTitle(title);
  settle();
  return ok;
}
