// The driver: finding, acting and dumping.
#include "platform/uikit/UIKitDriver.h"

#include <algorithm>
#include <sstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAppearance.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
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
bool acceptsTouches(const UIView* view) {
  if (!view || !view->isVisibleOnScreen()) return false;
  for (const UIView* v = view; v; v = v->superview()) {
    if (!v->isUserInteractionEnabled()) return false;
  }
  return true;
}

void runReady() {
  for (int i = 0; i < 1000 && UIKitScheduler::runOnce() > 0; ++i) {
  }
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
    if (t.empty()) t = "item";
    if (!s.empty()) s += ", ";
    s += "\"" + t + "\"";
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
    if (vc->presentedViewController()) { vc = vc->presentedViewController().get(); continue; }
    if (auto* nav = dynamic_cast<UINavigationController*>(vc); nav && nav->topViewController()) { vc = nav->topViewController().get(); continue; }
    if (auto* tab = dynamic_cast<UITabBarController*>(vc); tab && tab->selectedViewController()) { vc = tab->selectedViewController().get(); continue; }
    if (auto* split = dynamic_cast<UISplitViewController*>(vc); split && !split->viewControllers().empty()) {
      vc = split->isCollapsed() ? split->viewControllers().front().get() : split->viewControllers().back().get();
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
  for (auto* v : all) if (dynamic_cast<UIControl*>(v) || dynamic_cast<UITableViewCell*>(v)) return v;
  for (auto* v : all) {
    for (UIView* a = v->superview(); a; a = a->superview()) {
      if ((dynamic_cast<UIControl*>(a) && textOf(a) == text) || (dynamic_cast<UITableViewCell*>(a) && textOf(a) == text)) return a;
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
  auto match = [&](const std::vector<std::shared_ptr<UIBarButtonItem>>& items) -> std::shared_ptr<UIBarButtonItem> {
    for (auto& i : items) if (i->displayText() == text || i->accessibilityLabel() == text) return i;
    return nullptr;
  };
  for (auto* v : findViews([](UIView* v) { return dynamic_cast<UINavigationBar*>(v) || dynamic_cast<UIToolbar*>(v); })) {
    if (!acceptsTouches(v)) continue;
    if (auto* bar = dynamic_cast<UINavigationBar*>(v)) {
      if (auto top = bar->topItem()) {
        if (auto i = match(top->leftBarButtonItems())) return i;
        if (auto i = match(top->rightBarButtonItems())) return i;
      }
    } else if (auto* tb = dynamic_cast<UIToolbar*>(v)) {
      if (auto i = match(tb->items())) return i;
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
    for (auto& g : v->gestureRecognizers()) if (g->isEnabled()) recognizers.push_back(g);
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
  auto item = findBarButtonItem(text);
  if (!item) return false;
  bool ok = item->sendAction(topViewController());
  settle();
  return ok;
}

bool UIKitDriver::tapBackButton() {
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
    for (auto& g : v->gestureRecognizers()) if (g->isEnabled()) recognizers.push_back(g);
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
template <class T>
T* frontMostPresented(UIWindow* w) {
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

void line(std::ostringstream& out, int depth, const std::string& text) { out << std::string(depth * 2, ' ') << text << "\n"; }

std::string shortClass(UIView* v) { return v->className(); }

void dumpController(UIViewController* vc, int depth, std::ostringstream& out) {
  std::string head = vc->className();
  std::string title = vc->title();
  if (title.empty() && vc->navigationItem()) title = vc->navigationItem()->title();
  if (!title.empty()) head += " \"" + title + "\"";
  if (auto* a = dynamic_cast<UIAlertController*>(vc)) {
    head = std::string(a->preferredStyle() == UIAlertControllerStyleAlert ? "Alert" : "ActionSheet") +
           (a->title().empty() ? "" : " \"" + a->title() + "\"") + (a->message().empty() ? "" : " message \"" + a->message() + "\"");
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
    auto top = bar->topItem();
    text = "UINavigationBar";
    if (top) {
      text += " \"" + top->title() + "\"";
      if (auto back = bar->backItem(); back && bar->showsBackButton() && top->leftBarButtonItems().empty()) text += " back \"" + back->title() + "\"";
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
  }
  if (desc.empty() && !leaf && !v->accessibilityLabel().empty()) desc = "accessibility \"" + v->accessibilityLabel() + "\"";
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
  // Table rows in index order, then everything else in drawing order.
  std::vector<UIView*> subs;
  for (auto& s : v->subviews()) subs.push_back(s.get());
  if (auto* t = dynamic_cast<UITableView*>(v)) {
    std::stable_sort(subs.begin(), subs.end(), [t](UIView* a, UIView* b) { return a->frame().origin.y < b->frame().origin.y; });
    (void)t;
  }
  for (auto* s : subs) dumpView(s, childDepth, out);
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
