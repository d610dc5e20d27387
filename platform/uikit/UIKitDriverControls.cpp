// The driver's use of controls: typing, switches, segments, pickers, rows and items, pages, and
// the answers to alerts, share sheets and the mail composer.
#include "platform/uikit/MFMailComposeViewController.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"

// Plays the user's part on controls: a plain view is cast to the control it must be, checked for
// whether a touch reaches it, and driven through that control's own user-action method. settle()
// runs after the action, before the result goes back. False can mean that nothing was tried or
// that the control turned the action down. Alerts, share sheets and the mail composer are instead
// looked up as controllers along the chain of presented screens.
bool UIKitDriver::typeText(UIView* view, const std::string& text) {
  auto* f = dynamic_cast<UITextField*>(view);
  if (!f || !acceptsTouches(f) || !f->isEnabled()) return false;
  if (!f->becomeFirstResponder()) return false;
  f->insertText(text);
  settle();
  return true;
}

// Needs a field that already has focus and does not take it, so typeText or clearText has to come
// first.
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
  // Read after settle(), so text that stayed or was put back meanwhile gives false.
  return f->text().empty();
}

bool UIKitDriver::setSwitch(UIView* view, bool on) {
  auto* s = dynamic_cast<UISwitch*>(view);
  if (!s) return false;
  // A switch already in the wanted state succeeds untouched, even when it is disabled or out of
  // reach.
  if (s->isOn() == on) return true;
  // toggleSwitch reports only that the toggle was made; the second read catches a switch that was
  // set back while settling.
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
    // The first match wins, so a later segment with the same title cannot be chosen by this call.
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
  // True means the drag was made, not that the content moved.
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

bool UIKitDriver::pickRow(UITableView* table, const NSIndexPath& ip) {
  if (!acceptsTouches(table)) return false;
  bool ok = table->tapRowByUser(ip);
  settle();
  return ok;
}

bool UIKitDriver::pickRowWithText(const std::string& text) {
  // findViews lists front-most views first, so front() is the match drawn on top. A cell's text is
  // its textLabel's, so a row that shows its text only in labels of its own is not found.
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
  // Climbs to the nearest enclosing table, since a cell need not be its direct subview.
  for (UIView* a = cell->superview(); a; a = a->superview()) {
    if (auto* t = dynamic_cast<UITableView*>(a)) {
      auto ip = t->indexPathForCell(cell);
      // A cell without an index path in the table gives false, and no swipe is made.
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

bool UIKitDriver::swipePage(bool forward) {
  // topViewController descends to the innermost screen, so the page controller is looked for among
  // that screen's parents; the nearest one gets the swipe.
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

namespace {
template <class T> T* frontMostPresented(UIWindow* w) {
  if (!w || !w->rootViewController()) return nullptr;
  T* found = nullptr;
  // The last match along the chain wins: root, sheet A, sheet B gives B. A different kind of
  // screen presented over B does not hide it from this search.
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
