// The driver's scrolling: to what a step looks for in any scrolling container, a screen at a
// time; wheels spun to their rows; rows deleted by their swipe.
#include <algorithm>
#include <cmath>

#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UIViewController.h"

namespace {

// Whether a scroll view's content reaches beyond its bounds along one axis.
bool scrollsVertically(UIScrollView* s) {
  UIEdgeInsets inset = s->adjustedContentInset();
  return s->contentSize().height + inset.top + inset.bottom > s->visibleSize().height + 0.5;
}
bool scrollsHorizontally(UIScrollView* s) {
  UIEdgeInsets inset = s->adjustedContentInset();
  return s->contentSize().width + inset.left + inset.right > s->visibleSize().width + 0.5;
}

// The first view of a row's content (the cell itself included) that wanted accepts, skipping what is hidden.
bool rowHolds(UITableViewCell* cell, const std::function<bool(UIView*)>& wanted) {
  if (wanted(cell)) return true;
  std::function<bool(UIView*)> walk = [&](UIView* x) {
    if (x->isHidden() || x->alpha() <= 0) return false;
    if (wanted(x)) return true;
    for (auto& c : x->subviews())
      if (walk(c.get())) return true;
    return false;
  };
  return walk(cell->contentView().get());
}

}  // namespace

bool UIKitDriver::revealLabel(const std::string& label) {
  auto shown = [&] { return !findViews([&](UIView* v) { return showsLabel(v, label) && isShownToUser(v); }).empty(); };
  if (shown()) return true;
  auto wanted = [&](UIView* v) { return showsLabel(v, label); };
  for (auto* container : findViews([](UIView* v) { return dynamic_cast<UIScrollView*>(v) && acceptsTouches(v); })) {
    if (revealIn(container, shown, wanted)) return true;
  }
  return revealByPaging(label);
}

bool UIKitDriver::revealView(const std::function<bool(UIView*)>& wanted) {
  auto shown = [&] { return !findViews([&](UIView* v) { return wanted(v) && acceptsTouches(v); }).empty(); };
  if (shown()) return true;
  for (auto* container : findViews([](UIView* v) { return dynamic_cast<UIScrollView*>(v) && acceptsTouches(v); })) {
    if (revealIn(container, shown, wanted)) return true;
  }
  return false;
}

bool UIKitDriver::revealIn(UIView* container, const std::function<bool()>& shown,
                           const std::function<bool(UIView*)>& wanted) {
  auto* scrollView = static_cast<UIScrollView*>(container);
  if (!scrollView->isScrollEnabled()) return false;
  // A table makes any row on request: ask its data source for the rows out of sight, as the rows
  // scrolling would bring, and scroll straight to the one that holds what is wanted.
  if (auto* table = dynamic_cast<UITableView*>(container); table && table->dataSource()) {
    auto* source = table->dataSource();
    auto visible = table->indexPathsForVisibleRows();
    for (long section = 0; section < table->numberOfSections(); ++section) {
      for (long row = 0; row < table->numberOfRowsInSection(section); ++row) {
        NSIndexPath ip = NSIndexPath::indexPathForRow(row, section);
        if (std::find(visible.begin(), visible.end(), ip) != visible.end()) continue;
        auto cell = source->tableViewCellForRowAtIndexPath(table, ip);
        if (!cell || !rowHolds(cell.get(), wanted)) continue;
        table->scrollToRowAtIndexPath(ip, UITableViewScrollPositionMiddle, false);
        settle();
        if (shown()) return true;
      }
    }
  }
  // Anything else (a grid, a section's header or footer) comes into sight only as the user scrolls.
  return pageThrough(scrollView, shown);
}

bool UIKitDriver::pageThrough(UIScrollView* s, const std::function<bool()>& shown) {
  bool vertical = scrollsVertically(s);
  if (!vertical && !scrollsHorizontally(s)) return false;
  const CGPoint start = s->contentOffset();
  // Three quarters of a screen at a time, so that what lies across a screen's edge is seen whole.
  double step = 0.75 * (vertical ? s->visibleSize().height : s->visibleSize().width);
  if (step <= 0) return false;
  auto drag = [&](double amount) {
    CGPoint before = s->contentOffset();
    s->dragByUser(vertical ? CGPoint{0, amount} : CGPoint{amount, 0});
    settle();
    return !(s->contentOffset() == before);
  };
  // Onwards to the end, then from where it started back to the beginning.
  while (drag(step)) {
    if (shown()) return true;
  }
  if (!(s->contentOffset() == start)) {
    s->setContentOffset(start);
    settle();
  }
  while (drag(-step)) {
    if (shown()) return true;
  }
  s->setContentOffset(start);
  settle();
  return false;
}

bool UIKitDriver::revealByPaging(const std::string& label) {
  UIPageViewController* pages = nullptr;
  for (UIViewController* vc = topViewController(); vc && !pages; vc = vc->parentViewController())
    pages = dynamic_cast<UIPageViewController*>(vc);
  if (!pages || !pages->isViewLoaded() || !acceptsTouches(pages->view().get())) return false;
  // A page is named by its title in the navigation bar as much as by what it shows.
  auto titled = [&](UIView* v) {
    auto* bar = dynamic_cast<UINavigationBar*>(v);
    auto item = bar ? bar->topItem() : nullptr;
    if (!item || !isShownToUser(bar)) return false;
    if (item->title() == label) return true;
    bool found = false;
    std::function<void(UIView*)> walk = [&](UIView* x) {
      if (found || x->isHidden()) return;
      found = showsLabel(x, label);
      for (auto& c : x->subviews()) walk(c.get());
    };
    if (item->titleView()) walk(item->titleView().get());
    return found;
  };
  auto shown = [&] {
    return !findViews([&](UIView* v) { return (showsLabel(v, label) && isShownToUser(v)) || titled(v); }).empty();
  };
  // Page after page onwards, then back past the first page seen towards the beginning; back
  // where it started when no page shows it.
  long moved = 0;
  while (swipePage(true)) {
    ++moved;
    if (shown()) return true;
  }
  for (; moved > 0; --moved) swipePage(false);
  while (swipePage(false)) {
    --moved;
    if (shown()) return true;
  }
  for (; moved < 0; ++moved) swipePage(true);
  return false;
}

bool UIKitDriver::scrollFrontMost(ScrollDirection direction) {
  bool scrollable = false;
  for (auto* v : findViews([](UIView* v) { return dynamic_cast<UIScrollView*>(v) && acceptsTouches(v); })) {
    auto* s = static_cast<UIScrollView*>(v);
    if (!s->isScrollEnabled() || !scrollsVertically(s)) continue;
    scrollable = true;
    double screen = s->visibleSize().height, extent = s->contentSize().height;
    double amount = 0;
    switch (direction) {
      case ScrollDirection::up: amount = -screen; break;
      case ScrollDirection::down: amount = screen; break;
      case ScrollDirection::top: amount = -(extent + screen); break;
      case ScrollDirection::bottom: amount = extent + screen; break;
    }
    CGPoint before = s->contentOffset();
    s->dragByUser({0, amount});
    settle();
    // One that is already at that end leaves the drag to a scroll view further back.
    if (!(s->contentOffset() == before)) return true;
  }
  // All the way to an end where everything already is: done, as long as something scrolls.
  return scrollable && (direction == ScrollDirection::top || direction == ScrollDirection::bottom);
}

bool UIKitDriver::spinPicker(UIView* view, const std::vector<std::string>& titles, std::string* problem) {
  auto* p = dynamic_cast<UIPickerView*>(view);
  if (!p || !acceptsTouches(p)) {
    *problem = "no wheel is shown";
    return false;
  }
  long components = p->numberOfComponents();
  if (static_cast<long>(titles.size()) > components) {
    *problem = "the wheel has " + std::to_string(components) + " parts, not " + std::to_string(titles.size());
    return false;
  }
  // Every title is looked up before any part turns, so that a mistake changes nothing.
  std::vector<long> rows(titles.size(), -1);
  for (size_t c = 0; c < titles.size(); ++c) {
    if (titles[c].empty()) continue;
    long count = p->numberOfRowsInComponent(static_cast<long>(c));
    for (long r = 0; r < count && rows[c] < 0; ++r)
      if (p->titleForRowInComponent(r, static_cast<long>(c)) == titles[c]) rows[c] = r;
    if (rows[c] < 0) {
      *problem = "part " + std::to_string(c + 1) + " of the wheel has no row \"" + titles[c] + "\"";
      if (count > 0) {
        *problem += " (its rows run from \"" + p->titleForRowInComponent(0, static_cast<long>(c)) + "\" to \"" +
                    p->titleForRowInComponent(count - 1, static_cast<long>(c)) + "\")";
      }
      return false;
    }
  }
  for (size_t c = 0; c < rows.size(); ++c) {
    if (rows[c] >= 0 && !pickPickerRow(p, rows[c], static_cast<long>(c))) {
      *problem = "part " + std::to_string(c + 1) + " of the wheel does not turn";
      return false;
    }
  }
  return true;
}

bool UIKitDriver::deleteRowShowing(const std::string& label) {
  auto rowShowing = [&]() -> UITableViewCell* {
    for (auto* v : findViews([](UIView* v) { return dynamic_cast<UITableViewCell*>(v) != nullptr; })) {
      auto* cell = static_cast<UITableViewCell*>(v);
      if (acceptsTouches(cell) && rowHolds(cell, [&](UIView* x) { return showsLabel(x, label); })) return cell;
    }
    return nullptr;
  };
  UITableViewCell* cell = rowShowing();
  if (!cell && revealLabel(label)) cell = rowShowing();
  if (!cell) return false;
  UITableView* table = nullptr;
  for (UIView* a = cell->superview(); a && !table; a = a->superview()) table = dynamic_cast<UITableView*>(a);
  auto ip = table ? table->indexPathForCell(cell) : std::nullopt;
  if (!table || !ip) return false;
  auto rows = [table] {
    long n = 0;
    for (long s = 0; s < table->numberOfSections(); ++s) n += table->numberOfRowsInSection(s);
    return n;
  };
  long before = rows();
  // The delete action may be offered and still keep the row (the list refuses): only a row that
  // went counts.
  if (!swipeToDelete(cell)) return false;
  if (rows() < before) return true;
  // As many rows as before: a list that shows a placeholder row once empty ("None") lost the row
  // when its place shows something else now.
  auto now = table->cellForRowAtIndexPath(*ip);
  return !now || !rowHolds(now.get(), [&](UIView* x) { return showsLabel(x, label); });
}
