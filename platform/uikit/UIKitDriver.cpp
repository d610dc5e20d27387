// The driver: finding, acting and dumping.
#include "platform/uikit/UIKitDriver.h"

#include <algorithm>
#include <climits>
#include <sstream>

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
// A touch reaches a view only when it and every view above it take touches (a container that
// switched interaction off during a transition swallows them).
// It also has to be the view that a touch at its middle reaches: a closed side menu under the
// screen on top, or a field behind a presented screen, takes no touch.
bool acceptsTouches(UIView* view) {
  if (!view || !view->isVisibleOnScreen()) return false;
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

UIViewController* owningController(UIView* view) {
  for (UIView* v = view; v; v = v->superview()) {
    if (UIViewController* vc = v->viewDelegate()) return vc;
  }
  return nullptr;
}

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

std::string barItemsText(const std::vector<std::shared_ptr<UIBarButtonItem>>& items) {
  std::string s;
  for (auto& i : items) {
    if (i->isSpace()) continue;
    std::string t = i->displayText();
    if (t.empty() && i->image()) t = "image:" + i->image()->name();
    if (!s.empty()) s += ", ";
    if (t.empty() && i->customView()) {
      // A custom view says what it is: a search field, a caption label.
      UIView* v = i->customView().get();
      std::string d = v->dumpDescription();
      s += v->className() + (d.empty() ? "" : " " + d);
    } else {
      s += "\"" + (t.empty() ? std::string("item") : t) + "\"";
    }
    if (!i->isEnabled()) s += " disabled";
  }
  return s;
}
}  // namespace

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

bool UIKitDriver::deliverTouches(UIView* view, CGPoint p, double hold) {
  UIWindow* w = view->window();
  if (!w) return false;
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
  touch->setPhase(UITouchPhaseEnded);
  touch->setTimestamp(UIKitScheduler::now());
  for (auto& g : recognizers) g->touchesEnded(touch.get());
  return !recognizers.empty();
}

bool UIKitDriver::tap(UIView* view) {
  if (!acceptsTouches(view)) return false;
  bool done = false;
  if (auto* sw = dynamic_cast<UISwitch*>(view)) {
    if (!sw->isEnabled()) return false;
    sw->toggleByUser();
    done = true;
  } else if (auto* c = dynamic_cast<UIControl*>(view)) {
    if (!c->isEnabled()) return false;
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
    done = deliverTouches(view, {CGRectGetMidX(f), CGRectGetMidY(f)}, 0);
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

bool UIKitDriver::revealRowShowing(const std::string& label) {
  for (auto* v : findViews([](UIView* v) { return dynamic_cast<UITableView*>(v) != nullptr; })) {
    auto* t = static_cast<UITableView*>(v);
    auto* source = t->dataSource();
    if (!source || !acceptsTouches(t)) continue;
    auto visible = t->indexPathsForVisibleRows();
    for (long section = 0; section < t->numberOfSections(); ++section) {
      for (long row = 0; row < t->numberOfRowsInSection(section); ++row) {
        NSIndexPath ip = NSIndexPath::indexPathForRow(row, section);
        if (std::find(visible.begin(), visible.end(), ip) != visible.end()) continue;
        auto cell = source->tableViewCellForRowAtIndexPath(t, ip);
        if (!cell) continue;
        bool shows = textOf(cell.get()) == label || cell->accessibilityLabel() == label;
        std::function<void(UIView*)> walk = [&](UIView* x) {
          if (shows || x->isHidden()) return;
          if (textOf(x) == label || x->accessibilityLabel() == label) shows = true;
          if (auto* f = dynamic_cast<UITextField*>(x); f && f->placeholder() == label) shows = true;
          for (auto& c : x->subviews()) walk(c.get());
        };
        walk(cell->contentView().get());
        if (!shows) continue;
        t->scrollToRowAtIndexPath(ip, UITableViewScrollPositionMiddle, false);
        settle();
        return true;
      }
    }
  }
  return false;
}

bool UIKitDriver::tapLabel(const std::string& label, double hold) {
  if (tapShownLabel(label, hold)) return true;
  // A row further down the list: the user scrolls to it first.
  return revealRowShowing(label) && tapShownLabel(label, hold);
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
  for (auto* v : shown)
    if (acceptsTouches(v)) return act(v);
  for (auto* v : findViews([&](UIView* v) { return v->accessibilityLabel() == label; })) {
    if (acceptsTouches(v)) return act(v);
  }
  if (hold > 0) return false;
  return tapBarButtonItem(label);
}

bool UIKitDriver::tapBackButton() {
  // The bar of the navigation controller that shows the screen on top, else the front-most bar.
  for (UIViewController* vc = topViewController(); vc; vc = vc->parentViewController()) {
    auto* nav = dynamic_cast<UINavigationController*>(vc);
    if (!nav || nav->isNavigationBarHidden()) continue;
    auto bar = nav->navigationBar();
    if (!acceptsTouches(bar.get()) || !bar->showsBackButton()) continue;
    bool popped = bar->pressBackButtonByUser();
    settle();
    return popped;
  }
  for (auto* v : findViews([](UIView* v) { return dynamic_cast<UINavigationBar*>(v) != nullptr; })) {
    auto* bar = static_cast<UINavigationBar*>(v);
    if (!acceptsTouches(bar) || !bar->showsBackButton()) continue;
    bool popped = bar->pressBackButtonByUser();
    settle();
    return popped;
  }
  return false;
}

bool UIKitDriver::longPress(UIView* view, double seconds) {
  if (!acceptsTouches(view)) return false;
  CGRect f = view->convertRectToView(view->bounds(), nullptr);
  bool ok = deliverTouches(view, {CGRectGetMidX(f), CGRectGetMidY(f)}, seconds);
  settle();
  return ok;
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
  auto* cell = static_cast<UITableViewCell*>(cells.front());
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

bool UIKitDriver::waitUntilIdle(const std::function<bool()>& busy, double quiet, double maxSeconds) {
  // Real seconds waited; with a virtual clock the clock moves as well, so that delayed work falls due.
  double waited = 0;
  std::string before;
  while (waited <= maxSeconds) {
    settle();
    if (busy && busy()) {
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

// ---- dump

namespace {
void dumpView(UIView* v, int depth, std::ostringstream& out);
void dumpOffscreenRows(UITableView* t, int depth, std::ostringstream& out);

bool coversWhole(UIView* above, UIView* below) {
  if (above->isHidden() || above->alpha() < 1 || below->isHidden()) return false;
  const auto& bg = above->backgroundColor();
  if (!bg || bg->alpha() < 1) return false;
  CGRect a = above->frame(), b = below->frame();
  if (b.size.width <= 0 || b.size.height <= 0) return false;
  return a.origin.x <= b.origin.x && a.origin.y <= b.origin.y &&
         a.origin.x + a.size.width >= b.origin.x + b.size.width &&
         a.origin.y + a.size.height >= b.origin.y + b.size.height;
}

void line(std::ostringstream& out, int depth, const std::string& text) {
  out << std::string(depth * 2, ' ') << text << "\n";
}

std::string shortClass(UIView* v) { return v->className(); }

void dumpController(UIViewController* vc, int depth, std::ostringstream& out) {
  std::string head = vc->className();
  std::string title = vc->title();
  if (title.empty() && vc->navigationItem()) title = vc->navigationItem()->title();
  if (!title.empty()) head += " \"" + title + "\"";
  if (auto* a = dynamic_cast<UIAlertController*>(vc)) {
    head = std::string(a->preferredStyle() == UIAlertControllerStyleAlert ? "Alert" : "ActionSheet") +
           (a->title().empty() ? "" : " \"" + a->title() + "\"") +
           (a->message().empty() ? "" : " message \"" + a->message() + "\"");
    line(out, depth, head);
    for (auto& f : a->textFields()) line(out, depth + 1, "UITextField " + f->dumpDescription());
    for (auto& act : a->actions()) {
      std::string s = "Action \"" + act->title() + "\"";
      if (act->style() == UIAlertActionStyleCancel) s += " cancel";
      if (act->style() == UIAlertActionStyleDestructive) s += " destructive";
      if (!act->isEnabled()) s += " disabled";
      line(out, depth + 1, s);
    }
    return;
  }
  line(out, depth, head);
}

void dumpView(UIView* v, int depth, std::ostringstream& out) {
  if (v->isHidden() || v->alpha() <= 0) return;
  int childDepth = depth;
  if (UIViewController* vc = v->viewDelegate()) {
    dumpController(vc, depth, out);
    if (dynamic_cast<UIAlertController*>(vc)) return;
    childDepth = depth + 1;
  }
  std::string text;
  if (auto* bar = dynamic_cast<UINavigationBar*>(v)) {
    // A navigation controller pushed onto another (the detail of a collapsed split view) shows one
    // bar: the inner one, with the outer one's back button when it has none of its own.
    auto* owner = dynamic_cast<UINavigationController*>(bar->delegate());
    auto* inner = owner ? dynamic_cast<UINavigationController*>(owner->topViewController().get()) : nullptr;
    if (inner && !inner->isNavigationBarHidden()) return;
    UINavigationBar* outerBar = nullptr;
    if (auto* parent = owner ? dynamic_cast<UINavigationController*>(owner->parentViewController()) : nullptr) {
      if (!parent->isNavigationBarHidden() && parent->topViewController().get() == owner)
        outerBar = parent->navigationBar().get();
    }
    auto top = bar->topItem();
    text = "UINavigationBar";
    if (top) {
      std::string title = top->title();
      std::vector<std::string> texts;
      if (const auto& tv = top->titleView()) {
        // A title view of labels (a title with a subtitle below it) reads as its texts.
        std::function<void(UIView*)> walk = [&](UIView* x) {
          if (x->isHidden()) return;
          if (auto* l = dynamic_cast<UILabel*>(x); l && !l->text().empty()) texts.push_back(l->text());
          for (auto& c : x->subviews()) walk(c.get());
        };
        walk(tv.get());
      }
      if (!texts.empty()) title = texts.front();
      text += " \"" + title + "\"";
      if (texts.size() > 1) text += " subtitle \"" + texts[1] + "\"";
      if (auto back = bar->backItem(); back && bar->showsBackButton() && top->leftBarButtonItems().empty()) {
        text += " back \"" + back->title() + "\"";
      } else if (outerBar && outerBar->showsBackButton() && outerBar->backItem() && top->leftBarButtonItems().empty()) {
        text += " back \"" + outerBar->backItem()->title() + "\"";
      }
      if (!top->leftBarButtonItems().empty()) text += " left [" + barItemsText(top->leftBarButtonItems()) + "]";
      if (!top->rightBarButtonItems().empty()) text += " right [" + barItemsText(top->rightBarButtonItems()) + "]";
    }
    line(out, childDepth, text);
    return;
  }
  if (auto* tb = dynamic_cast<UIToolbar*>(v)) {
    line(out, childDepth, "UIToolbar [" + barItemsText(tb->items()) + "]");
    return;
  }
  std::string desc = v->dumpDescription();
  bool leaf = dynamic_cast<UILabel*>(v) || dynamic_cast<UIControl*>(v) || dynamic_cast<UITableViewCell*>(v);
  if (auto* cell = dynamic_cast<UITableViewCell*>(v)) {
    for (UIView* a = cell->superview(); a; a = a->superview()) {
      if (auto* t = dynamic_cast<UITableView*>(a)) {
        if (auto ip = t->indexPathForCell(cell)) desc = "row " + ip->description() + (desc.empty() ? "" : " " + desc);
        break;
      }
    }
  }
  if (auto* item = dynamic_cast<UICollectionViewCell*>(v)) {
    for (UIView* a = item->superview(); a; a = a->superview()) {
      if (auto* cv = dynamic_cast<UICollectionView*>(a)) {
        if (auto ip = cv->indexPathForCell(item)) desc = "item " + ip->description() + (desc.empty() ? "" : " " + desc);
        break;
      }
    }
    // An item shows no text of its own: its accessibility label is how a user (and a script) names it.
    if (!item->accessibilityLabel().empty()) desc += " \"" + item->accessibilityLabel() + "\"";
  }
  if (desc.empty() && !leaf && !v->accessibilityLabel().empty())
    desc = "accessibility \"" + v->accessibilityLabel() + "\"";
  if (!desc.empty() || leaf) {
    line(out, childDepth, shortClass(v) + (desc.empty() ? "" : " " + desc));
    if (leaf) {
      // Custom cells show their own labels and controls below the row line.
      if (auto* cell = dynamic_cast<UITableViewCell*>(v)) {
        // The labels are made on first use, into the content view: make them before walking a
        // copy of its subviews.
        UIView* textLabel = cell->textLabel().get();
        UIView* detailLabel = cell->detailTextLabel().get();
        auto subviews = cell->contentView()->subviews();
        for (auto& s : subviews) {
          if (textLabel == s.get() || (detailLabel && detailLabel == s.get())) continue;
          dumpView(s.get(), childDepth + 1, out);
        }
        if (cell->accessoryView()) dumpView(cell->accessoryView().get(), childDepth + 1, out);
      }
      return;
    }
    ++childDepth;
  }
  // Table rows and collection items in index order, then everything else in drawing order. A
  // view that an opaque sibling drawn above it covers whole (the closed side menu) is not shown.
  std::vector<UIView*> subs;
  const auto& all = v->subviews();
  for (size_t i = 0; i < all.size(); ++i) {
    bool covered = false;
    for (size_t j = i + 1; j < all.size() && !covered; ++j) covered = coversWhole(all[j].get(), all[i].get());
    if (!covered) subs.push_back(all[i].get());
  }
  if (dynamic_cast<UITableView*>(v)) {
    std::stable_sort(subs.begin(), subs.end(),
                     [](UIView* a, UIView* b) { return a->frame().origin.y < b->frame().origin.y; });
  } else if (auto* cv = dynamic_cast<UICollectionView*>(v)) {
    auto key = [cv](UIView* x) -> std::pair<long, long> {
      auto* cell = dynamic_cast<UICollectionViewCell*>(x);
      auto ip = cell ? cv->indexPathForCell(cell) : std::nullopt;
      return ip ? std::pair<long, long>{ip->section(), ip->item()} : std::pair<long, long>{LONG_MAX, LONG_MAX};
    };
    std::stable_sort(subs.begin(), subs.end(), [&](UIView* a, UIView* b) { return key(a) < key(b); });
  }
  for (auto* s : subs) dumpView(s, childDepth, out);
  if (auto* t = dynamic_cast<UITableView*>(v)) dumpOffscreenRows(t, childDepth, out);
}

// The rows a user reaches by scrolling, after the ones on screen: made by the table's data source
// as scrolling would make them, shown and then let go.
void dumpOffscreenRows(UITableView* t, int depth, std::ostringstream& out) {
  auto* source = t->dataSource();
  if (!source) return;
  auto visible = t->indexPathsForVisibleRows();
  auto isVisible = [&](const NSIndexPath& ip) {
    return std::find(visible.begin(), visible.end(), ip) != visible.end();
  };
  for (long section = 0; section < t->numberOfSections(); ++section) {
    bool anyVisible = false;
    for (long row = 0; row < t->numberOfRowsInSection(section); ++row)
      anyVisible = anyVisible || isVisible(NSIndexPath::indexPathForRow(row, section));
    bool titled = anyVisible;
    for (long row = 0; row < t->numberOfRowsInSection(section); ++row) {
      NSIndexPath ip = NSIndexPath::indexPathForRow(row, section);
      if (isVisible(ip)) continue;
      if (!titled) {
        titled = true;
        if (auto title = t->titleForHeaderInSection(section); title && !title->empty())
          line(out, depth, "section \"" + *title + "\" off screen");
      }
      auto cell = source->tableViewCellForRowAtIndexPath(t, ip);
      if (!cell) continue;
      std::string desc = cell->dumpDescription();
      line(out, depth,
           cell->className() + " row " + ip.description() + " off screen" + (desc.empty() ? "" : " " + desc));
      UIView* textLabel = cell->textLabel().get();
      UIView* detailLabel = cell->detailTextLabel().get();
      auto subviews = cell->contentView()->subviews();
      for (auto& sub : subviews) {
        if (sub.get() == textLabel || sub.get() == detailLabel) continue;
        dumpView(sub.get(), depth + 1, out);
      }
    }
  }
}
}  // namespace

std::string UIKitDriver::dumpScreen() const {
  std::ostringstream out;
  UIWindow* w = window();
  if (!w) return "(no key window)\n";
  line(out, 0, "UIWindow");
  for (auto& s : w->subviews()) dumpView(s.get(), 1, out);
  return out.str();
}
