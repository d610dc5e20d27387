// Table loading, geometry, cell reuse, selection and batch updates.
#include "platform/uikit/UITableView.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIListUpdate.h"
#include "platform/uikit/UITableViewCell.h"

namespace {
// Turns the data source's counts and the delegate's heights into a vertical layout, and keeps
// cells only for rows that meet the viewport. reloadData reads the counts, computeGeometry stacks
// headers, rows and footers from them, and updateVisibleCells recycles and makes cells against
// that layout, so the steps must run in this order. Scrolling repeats only the last step, and a
// layout pass the last two. Batch edits collect in one pending update, which is checked against
// fresh counts before the stored ones are replaced.
constexpr double kDefaultRowHeight = 44;
}

// Layout in content coordinates. rowY and rowH run in parallel with one entry per row, and a
// section spans from top to bottom with its header and footer included.
struct UITableView::Geometry {
  struct Section {
    double top = 0, headerHeight = 0, footerHeight = 0;
    std::vector<double> rowY, rowH;
    double bottom = 0;
  };
  std::vector<Section> sections;
  double contentHeight = 0;
};

double UITableViewDelegate::tableViewHeightForRowAtIndexPath(UITableView* t, const NSIndexPath&) {
  // A row height of 0 or less, such as the automatic -1, gives the default of 44.
  return t->rowHeight() > 0 ? t->rowHeight() : kDefaultRowHeight;
}

double UITableViewDelegate::tableViewHeightForHeaderInSection(UITableView* t, long section) {
  // Unlike the row height, 0 counts as a chosen value here and takes the header's space away; only
  // a negative value leaves the choice to the title and style.
  if (t->sectionHeaderHeight() >= 0) return t->sectionHeaderHeight();
  bool titled = t->titleForHeaderInSection(section).has_value();
  if (t->style() == UITableViewStylePlain) return titled ? 28 : 0;
  // Grouped sections keep a gap of 18 even without a title, while plain ones take no space.
  return titled ? 38 : 18;
}

// Follows the same rules as the header, with the title read from the data source.
double UITableViewDelegate::tableViewHeightForFooterInSection(UITableView* t, long section) {
  if (t->sectionFooterHeight() >= 0) return t->sectionFooterHeight();
  bool titled = t->dataSource() && t->dataSource()->tableViewTitleForFooterInSection(t, section).has_value();
  if (t->style() == UITableViewStylePlain) return titled ? 28 : 0;
  return titled ? 38 : 18;
}

// The geometry is allocated at once, so row and section lookups before the first load find an
// empty layout instead of a null pointer.
UITableView::UITableView(CGRect frame, UITableViewStyle style)
    : UIListView(frame), style_(style), geometry_(std::make_unique<Geometry>()) {}

// Defined here, where Geometry and UIListUpdate are complete, because unique_ptr needs the full
// type to delete its object.
UITableView::~UITableView() = default;

void UITableView::setDelegate(std::weak_ptr<UITableViewDelegate> d) {
  tableDelegate_ = d;
  // The scroll view keeps its own weak pointer to the same object; if the delegate has already
  // gone, it gets an empty one.
  UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(d.lock()));
}

void UITableView::registerClassForCellReuseIdentifier(CellFactory f, const std::string& id) {
  // The identifier is captured along with the factory, so the queue can call the factory without
  // arguments and the cell still learns its identifier.
  cells_.registerFactory(id, [f = std::move(f), id] { return f(id); });
}

void UITableView::registerClassForHeaderFooterViewReuseIdentifier(HeaderFooterFactory f, const std::string& id) {
  headerFooterViews_.registerFactory(id, [f = std::move(f), id] { return f(id); });
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& id) {
  bool reused = false;
  auto cell = cells_.dequeue(id, &reused);
  // A reused cell was queued under its own identifier and already carries it; only a newly made
  // one has to be given it.
  if (cell && !reused) cell->setReuseIdentifier(id);
  return cell;
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifierForIndexPath(const std::string& id,
                                                                                            const NSIndexPath&) {
  // Checked before dequeuing, so a missing registration is reported with its identifier instead of
  // reaching the data source as a null cell.
  if (!cells_.canDequeue(id)) {
    throw Exception(kInternalInconsistencyException, "unable to dequeue a cell with identifier " + id +
                                                         " - must register a nib or a class for the identifier");
  }
  return dequeueReusableCellWithIdentifier(id);
}

std::shared_ptr<UITableViewHeaderFooterView>
UITableView::dequeueReusableHeaderFooterViewWithIdentifier(const std::string& id) {
  return headerFooterViews_.dequeue(id);
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> v) {
  if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
  tableHeaderView_ = std::move(v);
  if (tableHeaderView_) addSubview(tableHeaderView_);
  // The header's height is where the first section starts, so every row moves with it. Before the
  // first load there is nothing to redo, as reloadData measures the header itself.
  if (loaded_) {
    computeGeometry();
    updateVisibleCells(false);
  }
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> v) {
  if (tableFooterView_) tableFooterView_->removeFromSuperview();
  tableFooterView_ = std::move(v);
  if (tableFooterView_) addSubview(tableFooterView_);
  // computeGeometry places the footer below the last section, so the caller only has to give it a
  // height.
  if (loaded_) {
    computeGeometry();
    updateVisibleCells(false);
  }
}

long UITableView::numberOfRowsInSection(long section) const {
  // A count query may trigger the first load, which changes the table; hence the cast in a const
  // method.
  const_cast<UITableView*>(this)->loadCountsIfNeeded();
  if (section < 0 || section >= static_cast<long>(counts_.size())) return 0;
  return counts_[section];
}

std::optional<std::string> UITableView::titleForHeaderInSection(long section) {
  auto* ds = dataSource();
  return ds ? ds->tableViewTitleForHeaderInSection(this, section) : std::nullopt;
}

// ---- loading and geometry

void UITableView::loadCountsIfNeeded() {
  if (!loaded_) reloadData();
}

// Negative answers are raised to 0, and without a data source the table has no sections. The
// result is returned rather than stored, so applyUpdate can compare it with counts_ first.
std::vector<long> UITableView::countsFromDataSource() {
  std::vector<long> counts;
  if (auto* ds = dataSource()) {
    long n = std::max(0L, ds->numberOfSectionsInTableView(this));
    for (long s = 0; s < n; ++s) counts.push_back(std::max(0L, ds->tableViewNumberOfRowsInSection(this, s)));
  }
  return counts;
}

void UITableView::reloadData() {
  // Set before the data source and delegate are called, so that a count query from one of their
  // callbacks does not start another reload.
  loaded_ = true;
  counts_ = countsFromDataSource();
  // Must come before the cells are made, because updateVisibleCells copies each row's selected
  // state into its new cell.
  content_.dropSelectionsOutside(counts_);
  computeGeometry();
  updateVisibleCells(true);
}

// Stacks everything with a running y. With a table header of height 100 and one untitled plain
// section of two default rows, the rows start at 100 and 144 and the section ends at 188.
void UITableView::computeGeometry() {
  auto& g = *geometry_;
  g.sections.clear();
  double y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
  // Without a delegate, a plain UITableViewDelegate supplies the heights, so the defaults are
  // written in one place only.
  UITableViewDelegate fallback;
  UITableViewDelegate* d = tableDelegate() ? tableDelegate() : &fallback;
  for (long s = 0; s < numberOfSections(); ++s) {
    Geometry::Section sec;
    sec.top = y;
    sec.headerHeight = std::max(0.0, d->tableViewHeightForHeaderInSection(this, s));
    y += sec.headerHeight;
    for (long r = 0; r < counts_[s]; ++r) {
      double h = d->tableViewHeightForRowAtIndexPath(this, {s, r});
      // A delegate may answer UITableViewAutomaticDimension for a row and gets the default;
      // negative header and footer heights become 0 instead.
      if (h < 0) h = kDefaultRowHeight;
      sec.rowY.push_back(y);
      sec.rowH.push_back(h);
      y += h;
    }
    sec.footerHeight = std::max(0.0, d->tableViewHeightForFooterInSection(this, s));
    y += sec.footerHeight;
    sec.bottom = y;
    g.sections.push_back(std::move(sec));
  }
  if (tableFooterView_) {
    CGRect f = tableFooterView_->frame();
    // Position and width are overwritten on each pass, while the height the footer came with is
    // kept.
    tableFooterView_->setFrame({{0, y}, {viewport().size.width, f.size.height}});
    y += f.size.height;
  }
  g.contentHeight = y;
  setContentSize({viewport().size.width, y});
}

// An index outside the current layout gives CGRectZero, which scrollToRowAtIndexPath relies on to
// detect a bad row.
CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& ip) const {
  const auto& g = *geometry_;
  if (ip.section() < 0 || ip.section() >= static_cast<long>(g.sections.size())) return CGRectZero;
  const auto& s = g.sections[ip.section()];
  if (ip.row() < 0 || ip.row() >= static_cast<long>(s.rowY.size())) return CGRectZero;
  return {{0, s.rowY[ip.row()]}, {viewport().size.width, s.rowH[ip.row()]}};
}

// Covers the header and footer as well as the rows.
CGRect UITableView::rectForSection(long section) const {
  const auto& g = *geometry_;
  if (section < 0 || section >= static_cast<long>(g.sections.size())) return CGRectZero;
  return {{0, g.sections[section].top}, {viewport().size.width, g.sections[section].bottom - g.sections[section].top}};
}

CGRect UITableView::rectForHeaderInSection(long section) const {
  const auto& g = *geometry_;
  if (section < 0 || section >= static_cast<long>(g.sections.size())) return CGRectZero;
  return {{0, g.sections[section].top}, {viewport().size.width, g.sections[section].headerHeight}};
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint p) const {
  const auto& g = *geometry_;
  for (long s = 0; s < static_cast<long>(g.sections.size()); ++s) {
    const auto& sec = g.sections[s];
    for (long r = 0; r < static_cast<long>(sec.rowY.size()); ++r) {
      // The lower edge belongs to the next row: with two rows of 44 starting at 0, y = 44 hits the
      // second. Headers, footers and gaps match no row.
      if (p.y >= sec.rowY[r] && p.y < sec.rowY[r] + sec.rowH[r] && p.x >= 0 && p.x < viewport().size.width)
        return NSIndexPath{s, r};
    }
  }
  return std::nullopt;
}

// Returns null only when there is no data source; a null cell from the data source raises an
// exception.
std::shared_ptr<UITableViewCell> UITableView::makeCell(const NSIndexPath& ip) {
  auto* ds = dataSource();
  if (!ds) return nullptr;
  auto cell = ds->tableViewCellForRowAtIndexPath(this, ip);
  if (!cell) {
    throw Exception(kInternalInconsistencyException,
                    "UITableView dataSource returned a nil cell for row at index path: " + ip.description());
  }
  return cell;
}

// Takes a cell off the screen. The delegate is told before the cell is queued, and a cell without
// an identifier is not kept for reuse.
void UITableView::enqueue(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& ip) {
  cell->removeFromSuperview();
  if (auto* d = tableDelegate()) d->tableViewDidEndDisplayingCellForRowAtIndexPath(this, cell.get(), ip);
  if (!cell->reuseIdentifier().empty()) cells_.enqueue(cell->reuseIdentifier(), cell);
}

// Forgets all section views; updateVisibleCells asks for them again for the sections in view.
void UITableView::removeSectionViews() {
  for (auto& [s, v] : headers_) v->removeFromSuperview();
  for (auto& [s, v] : footers_) v->removeFromSuperview();
  headers_.clear();
  footers_.clear();
}

void UITableView::updateVisibleCells(bool refreshAll) {
  auto recycle = [this](const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& ip) { enqueue(cell, ip); };
  // A full refresh gives up all cells and section views first, so that everything in view is
  // requested again. Without it, cells whose rows stay in view are kept.
  if (refreshAll) {
    content_.recycleAll(recycle);
    removeSectionViews();
  }
  CGRect vp = viewport();
  std::set<NSIndexPath> want;
  const auto& g = *geometry_;
  for (long s = 0; s < static_cast<long>(g.sections.size()); ++s) {
    const auto& sec = g.sections[s];
    // A section that only touches the edge of the viewport still passes, so its header and footer
    // are made, whereas its rows need a real overlap. With a viewport from 0 to 100, a row
    // starting at 100 is left out.
    if (sec.bottom < vp.origin.y || sec.top > CGRectGetMaxY(vp)) continue;
    for (long r = 0; r < static_cast<long>(sec.rowY.size()); ++r) {
      if (sec.rowY[r] + sec.rowH[r] > vp.origin.y && sec.rowY[r] < CGRectGetMaxY(vp)) want.insert({s, r});
    }
    if (!headers_.count(s) && sec.headerHeight > 0) {
      std::shared_ptr<UIView> h;
      // The delegate's view comes first, then a label made from the title. With neither, no view
      // is added, though the header's height stays reserved in the layout.
      if (auto* d = tableDelegate()) h = d->tableViewViewForHeaderInSection(this, s);
      if (!h) {
        if (auto title = titleForHeaderInSection(s)) {
          auto hf = std::make_shared<UITableViewHeaderFooterView>();
          hf->textLabel()->setText(*title);
          h = hf;
        }
      }
      if (h) {
        h->setFrame({{0, sec.top}, {vp.size.width, sec.headerHeight}});
        addSubview(h);
        headers_[s] = h;
      }
    }
    if (!footers_.count(s) && sec.footerHeight > 0) {
      std::shared_ptr<UIView> f;
      if (auto* d = tableDelegate()) f = d->tableViewViewForFooterInSection(this, s);
      if (!f && dataSource()) {
        if (auto title = dataSource()->tableViewTitleForFooterInSection(this, s)) {
          auto hf = std::make_shared<UITableViewHeaderFooterView>();
          hf->textLabel()->setText(*title);
          f = hf;
        }
      }
      if (f) {
        // The footer takes up the end of the section, so its top is counted back from the bottom.
        f->setFrame({{0, sec.bottom - sec.footerHeight}, {vp.size.width, sec.footerHeight}});
        addSubview(f);
        footers_[s] = f;
      }
    }
  }
  // Runs before new cells are made, so cells that have just left the viewport can be dequeued for
  // the rows arriving. Rows that stay get their frames again, since the layout may have moved
  // them.
  content_.recycleAllBut(want, recycle, [this](const NSIndexPath& ip, UITableViewCell& cell) {
    cell.setFrame(rectForRowAtIndexPath(ip));
  });
  for (auto& ip : want) {
    if (content_.isVisible(ip)) continue;
    auto cell = makeCell(ip);
    if (!cell) continue;
    cell->setFrame(rectForRowAtIndexPath(ip));
    // The selection is kept by row, not by cell, so a reused cell must take the state of its new
    // row.
    cell->setSelected(content_.isSelected(ip));
    if (cell->superview() != this) addSubview(cell);
    content_.show(ip, cell);
    // Told last, when the cell has its frame, selected state and place in the table.
    if (auto* d = tableDelegate()) d->tableViewWillDisplayCellForRowAtIndexPath(this, cell.get(), ip);
  }
}

// The first pass with a data source does the full load. Later passes ask the delegate for the
// height of every row again, visible or not, so its height methods should be quick.
void UITableView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  if (!loaded_ && dataSource()) reloadData();
  else if (loaded_) {
    computeGeometry();
    updateVisibleCells(false);
  }
}

void UITableView::didMoveToWindow() {
  UIScrollView::didMoveToWindow();
  // Entering a window loads the table if it has a data source and nothing has loaded it yet.
  if (window() && !loaded_ && dataSource()) reloadData();
}

void UITableView::didScroll() {
  UIScrollView::didScroll();
  // Scrolling works from the stored geometry and asks for no heights.
  if (loaded_) updateVisibleCells(false);
}

// Looks among the cells on show and does not ask the data source to make one.
std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& ip) const {
  return content_.cellAt(ip);
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const { return content_.cells(); }

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const { return content_.indexPaths(); }

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) const {
  return content_.indexPathOf(cell);
}

std::shared_ptr<UIView> UITableView::headerViewForSection(long s) const {
  auto it = headers_.find(s);
  return it == headers_.end() ? nullptr : it->second;
}

std::shared_ptr<UIView> UITableView::footerViewForSection(long s) const {
  auto it = footers_.find(s);
  return it == footers_.end() ? nullptr : it->second;
}

void UITableView::scrollToRowAtIndexPath(const NSIndexPath& ip, UITableViewScrollPosition pos, bool animated) {
  // Needed when scrolling is asked for before the first layout, as there would be no row geometry
  // yet.
  loadCountsIfNeeded();
  CGRect r = rectForRowAtIndexPath(ip);
  if (r.size.height <= 0) {
    throw Exception(kRangeException,
                    "Attempted to scroll the table view to an out-of-bounds row (" + ip.description() + ")");
  }
  // Any position other than top, bottom or middle, None included, asks only that the row be
  // visible.
  ScrollPlace place = pos == UITableViewScrollPositionTop      ? ScrollPlace::top
                      : pos == UITableViewScrollPositionBottom ? ScrollPlace::bottom
                      : pos == UITableViewScrollPositionMiddle ? ScrollPlace::middle
                                                               : ScrollPlace::visible;
  scrollRectToPlace(r, place, animated);
}

// ---- selection

void UITableView::selectRowAtIndexPath(const std::optional<NSIndexPath>& ip, bool, UITableViewScrollPosition) {
  // Rows that must give up their selection go through deselectRowAtIndexPath, which updates their
  // cells too. The delegate is not called.
  content_.selectOnly(ip, allowsMultipleSelection(),
                      [this](const NSIndexPath& s) { deselectRowAtIndexPath(s, false); });
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& ip, bool animated) {
  if (auto c = content_.deselect(ip)) c->setSelectedAnimated(false, animated);
}

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
  if (content_.selected().empty()) return std::nullopt;
  // With several rows selected this is the first in the set's order, not the one chosen last.
  return *content_.selected().begin();
}

std::vector<NSIndexPath> UITableView::indexPathsForSelectedRows() const {
  return {content_.selected().begin(), content_.selected().end()};
}

// Runs the delegate's calls in a fixed order: should-highlight, highlight and unhighlight,
// will-select, then the old rows' deselection, and did-select at the end. A refusal at
// should-highlight or will-select ends the tap with false.
bool UITableView::tapRowByUser(const NSIndexPath& ip) {
  loadCountsIfNeeded();
  if (ip.section() < 0 || ip.section() >= numberOfSections() || ip.row() < 0 || ip.row() >= counts_[ip.section()])
    return false;
  // In editing mode taps go through even when selection is turned off.
  if (!allowsSelection() && !editing_) return false;
  auto* d = tableDelegate();
  if (d && !d->tableViewShouldHighlightRowAtIndexPath(this, ip)) return false;
  if (auto c = cellForRowAtIndexPath(ip)) c->setHighlighted(true);
  if (d) d->tableViewDidHighlightRowAtIndexPath(this, ip);
  // Looked up again because the delegate may have reloaded the table in the call above and another
  // cell may now show the row.
  if (auto c = cellForRowAtIndexPath(ip)) c->setHighlighted(false);
  if (d) d->tableViewDidUnhighlightRowAtIndexPath(this, ip);
  // With multiple selection, tapping a selected row turns it off. The result is false, as nothing
  // was selected.
  if (allowsMultipleSelection() && content_.isSelected(ip)) {
    std::optional<NSIndexPath> target = d ? d->tableViewWillDeselectRowAtIndexPath(this, ip) : ip;
    if (!target) return false;
    deselectRowAtIndexPath(*target, false);
    if (d) d->tableViewDidDeselectRowAtIndexPath(this, *target);
    return false;
  }
  // The delegate may answer with a different row, which is then selected in place of the tapped
  // one. It is asked before old rows are touched, so a refusal leaves the selection unchanged.
  std::optional<NSIndexPath> target = d ? d->tableViewWillSelectRowAtIndexPath(this, ip) : ip;
  if (!target) return false;
  if (!allowsMultipleSelection()) {
    // Loops over a copy, because deselecting changes the live set.
    for (auto& old : std::set<NSIndexPath>(content_.selected())) {
      // Tapping the selected row again does not deselect it, but did-select is still sent.
      if (old == *target) continue;
      std::optional<NSIndexPath> dt = d ? d->tableViewWillDeselectRowAtIndexPath(this, old) : old;
      if (!dt) continue;
      deselectRowAtIndexPath(*dt, false);
      if (d) d->tableViewDidDeselectRowAtIndexPath(this, *dt);
    }
  }
  content_.select(*target);
  if (d) d->tableViewDidSelectRowAtIndexPath(this, *target);
  return true;
}

bool UITableView::swipeToDeleteRowByUser(const NSIndexPath& ip) {
  loadCountsIfNeeded();
  if (ip.section() < 0 || ip.section() >= numberOfSections() || ip.row() < 0 || ip.row() >= counts_[ip.section()])
    return false;
  auto* ds = dataSource();
  if (!ds || !ds->tableViewCanEditRowAtIndexPath(this, ip)) return false;
  // Without a delegate the style stays delete, so the data source alone decides.
  UITableViewCellEditingStyle style = UITableViewCellEditingStyleDelete;
  if (auto* d = tableDelegate()) style = d->tableViewEditingStyleForRowAtIndexPath(this, ip);
  if (style != UITableViewCellEditingStyleDelete) return false;
  // The table removes nothing here. The row goes only when the data source changes its data and
  // reports it, for instance with deleteRowsAtIndexPaths.
  ds->tableViewCommitEditingStyleForRowAtIndexPath(this, style, ip);
  return true;
}

// ---- batch updates

UIListUpdate& UITableView::pending() {
  if (!update_) update_ = std::make_unique<UIListUpdate>();
  return *update_;
}

void UITableView::beginUpdates() { ++batchDepth_; }

// Only the outermost end applies the changes: at depth 2 the first call brings it to 1 and
// returns. An end without a begin is ignored.
void UITableView::endUpdates() {
  if (batchDepth_ == 0) return;
  if (--batchDepth_ > 0) return;
  if (!update_) return;
  // Moved out before it is applied, so update_ is already empty if applying throws or a callback
  // starts new edits.
  auto u = std::move(update_);
  // A refused update leaves the table as it was before the batch.
  applyUpdate(*u);
}

void UITableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
  beginUpdates();
  try {
    if (updates) updates();
  } catch (...) {
    // Set to 0 rather than lowered by one, so an exception in a nested block discards the outer
    // batch's changes as well.
    batchDepth_ = 0;
    update_.reset();
    throw;
  }
  endUpdates();
  // Called before this method returns, and not at all when the block or the update throws.
  if (completion) completion(true);
}

// Wraps one change in its own begin and end. Outside a batch the depth goes from 0 to 1 and back,
// so the change is applied at once; inside one it just joins the pending update. Either way the
// data source must already hold the new data when the outermost end comes.
void UITableView::edit(const std::function<void(UIListUpdate&)>& change) {
  beginUpdates();
  change(pending());
  endUpdates();
}

void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>& ips, UITableViewRowAnimation) {
  edit([&](UIListUpdate& u) { u.insertedRows.insert(ips.begin(), ips.end()); });
}
void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& ips, UITableViewRowAnimation) {
  edit([&](UIListUpdate& u) { u.deletedRows.insert(ips.begin(), ips.end()); });
}
void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& ips, UITableViewRowAnimation) {
  edit([&](UIListUpdate& u) { u.reloadedRows.insert(ips.begin(), ips.end()); });
}
void UITableView::moveRowAtIndexPath(const NSIndexPath& from, const NSIndexPath& to) {
  edit([&](UIListUpdate& u) { u.movedRows.push_back({from, to}); });
}
void UITableView::insertSections(const NSIndexSet& sections, UITableViewRowAnimation) {
  edit([&](UIListUpdate& u) { u.insertedSections.insert(sections.begin(), sections.end()); });
}
void UITableView::deleteSections(const NSIndexSet& sections, UITableViewRowAnimation) {
  edit([&](UIListUpdate& u) { u.deletedSections.insert(sections.begin(), sections.end()); });
}
void UITableView::reloadSections(const NSIndexSet& sections, UITableViewRowAnimation) {
  edit([&](UIListUpdate& u) { u.reloadedSections.insert(sections.begin(), sections.end()); });
}

void UITableView::applyUpdate(UIListUpdate& u) {
  // Before the first load there are no old counts to compare with, and a plain reload already
  // reads the changed data.
  if (!loaded_) {
    reloadData();
    return;
  }
  // Kept in a local until the check has passed. If a section had 3 rows and one was inserted, the
  // data source must report 4 by now.
  std::vector<long> newCounts = countsFromDataSource();
  // A refused update throws here and leaves the table as it was.
  u.resolve(counts_, newCounts, "row");
  counts_ = std::move(newCounts);
  content_.applyUpdate(
      u, [this](const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& ip) { enqueue(cell, ip); });
  // These views are keyed by section number, and inserted or deleted sections shift the numbers,
  // so they are all made again.
  removeSectionViews();
  computeGeometry();
  // No full refresh, so cells that came through the update stay in use.
  updateVisibleCells(false);
}
