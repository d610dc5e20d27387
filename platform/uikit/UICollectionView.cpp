// Collection loading, visible cells and supplementary views, selection and batch updates.
#include "platform/uikit/UICollectionView.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIListUpdate.h"

// Keeps the cells and supplementary views on screen in step with a data source and a layout
// object. Item counts are cached on first need, and relayout asks the layout what lies in the
// viewport, recycles what left it and requests what is new. Layout passes, scrolling, reloads and
// edits all lead to relayout. Edits are gathered in one pending update and checked against fresh
// counts before the cached ones are replaced. Selection is stored by index path, so it does not
// depend on a cell being visible.
UICollectionViewCell::UICollectionViewCell() : UICollectionViewCell(CGRectZero) {}
// The content view fills the cell from the start and follows later size changes through its
// autoresizing mask.
UICollectionViewCell::UICollectionViewCell(CGRect frame)
    : UICollectionReusableView(frame), contentView_(std::make_shared<UIView>()) {
  contentView_->setFrame(bounds());
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

void UICollectionViewCell::setBackgroundView(std::shared_ptr<UIView> v) {
  // The old view has to leave the hierarchy before its pointer is overwritten. Index 0 puts the
  // new one behind the content view, and null just clears the background.
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  if (backgroundView_) {
    backgroundView_->setFrame(bounds());
    insertSubviewAtIndex(backgroundView_, 0);
  }
}

void UICollectionViewCell::layoutSubviews() {
  UICollectionReusableView::layoutSubviews();
  contentView_->setFrame(bounds());
  if (backgroundView_) backgroundView_->setFrame(bounds());
}

std::string UICollectionViewCell::dumpDescription() const { return selected_ ? "selected" : ""; }

UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout)
    : UIListView(frame), layout_(std::move(layout)) {
  // The other methods use layout_ without testing it, so a missing layout is refused here.
  if (!layout_)
    throw Exception(kInvalidArgumentException, "UICollectionView must be initialized with a non-nil layout parameter");
  layout_->setCollectionView(this);
}

UICollectionView::~UICollectionView() {
  // The layout is shared and may outlive this view, so its raw back pointer is cleared, but not if
  // it has meanwhile been attached to another collection.
  if (layout_ && layout_->collectionView() == this) layout_->setCollectionView(nullptr);
}

void UICollectionView::setDelegate(std::weak_ptr<UICollectionViewDelegate> d) {
  delegate_ = d;
  // The scroll view part keeps its own weak reference to the same object, so both must change
  // together. An expired or null delegate leaves both empty.
  UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(d.lock()));
  layout_->invalidateLayout();
}

void UICollectionView::setCollectionViewLayoutAnimatedCompletion(std::shared_ptr<UICollectionViewLayout> layout, bool,
                                                                 std::function<void(bool)> completion) {
  if (!layout) throw Exception(kInvalidArgumentException, "UICollectionView layout cannot be nil");
  // The old layout lets go of this view unless the same object is being set again, in which case
  // it stays attached.
  if (layout_ && layout_ != layout && layout_->collectionView() == this) layout_->setCollectionView(nullptr);
  layout_ = std::move(layout);
  layout_->setCollectionView(this);
  // Before the first load there is nothing to rearrange. Afterwards, cells that remain in view are
  // kept and moved to their new frames.
  if (loaded_) relayout(false);
  // Handed to the scheduler with no delay rather than called inside this method.
  if (completion) UIKitScheduler::after(0, [completion] { completion(true); });
}

void UICollectionView::registerClassForCellWithReuseIdentifier(CellFactory f, const std::string& id) {
  cells_.registerFactory(id, std::move(f));
}

void UICollectionView::registerClassForSupplementaryViewOfKindWithReuseIdentifier(ViewFactory f,
                                                                                  const std::string& kind,
                                                                                  const std::string& id) {
  // Keyed by kind and identifier together, so a header and a footer can use the same identifier.
  views_.registerFactory({kind, id}, std::move(f));
}

std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifier(const std::string& id,
                                                                                               const NSIndexPath&) {
  bool reused = false;
  auto c = cells_.dequeue(id, &reused);
  if (!c) {
    throw Exception(kInternalInconsistencyException,
                    "could not dequeue a view of kind: UICollectionElementKindCell with identifier " + id +
                        " - must register a nib or a class for the identifier");
  }
  // A reused cell already carries its identifier, because enqueueCell queues cells under the one
  // they hold.
  if (!reused) c->setReuseIdentifier(id);
  return c;
}

std::shared_ptr<UICollectionReusableView>
UICollectionView::dequeueReusableSupplementaryViewOfKind(const std::string& kind, const std::string& id,
                                                         const NSIndexPath&) {
  bool reused = false;
  auto v = views_.dequeue({kind, id}, &reused);
  if (!v) {
    throw Exception(kInternalInconsistencyException, "could not dequeue a view of kind: " + kind + " with identifier " +
                                                         id + " - must register a nib or a class for the identifier");
  }
  // The identifier is needed later, when recycling builds the queue key from the kind and the
  // view's own identifier.
  if (!reused) v->setReuseIdentifier(id);
  return v;
}

// Asks the data source afresh and leaves the cache alone, so applyUpdate can compare old and new.
// Negative answers become zero: two sections reporting 3 and -1 give {3, 0}. Without a data source
// the list is empty.
std::vector<long> UICollectionView::countsFromDataSource() const {
  std::vector<long> counts;
  if (auto* ds = dataSource()) {
    auto* self = const_cast<UICollectionView*>(this);
    long n = std::max(0L, ds->numberOfSectionsInCollectionView(self));
    for (long s = 0; s < n; ++s) counts.push_back(std::max(0L, ds->collectionViewNumberOfItemsInSection(self, s)));
  }
  return counts;
}

void UICollectionView::loadCountsIfNeeded() const {
  if (loaded_) return;
  // Set before the data source is asked, so a data source that calls numberOfSections from its own
  // callback does not start the load again.
  loaded_ = true;
  counts_ = countsFromDataSource();
}

long UICollectionView::numberOfSections() const {
  loadCountsIfNeeded();
  return static_cast<long>(counts_.size());
}

long UICollectionView::numberOfItemsInSection(long section) const {
  loadCountsIfNeeded();
  // An unknown section has no items rather than being an error.
  return (section >= 0 && section < static_cast<long>(counts_.size())) ? counts_[section] : 0;
}

void UICollectionView::reloadData() {
  // Clearing the flag forces new counts, which must be in place before selections are pruned
  // against them. Selected paths that still exist are kept.
  loaded_ = false;
  loadCountsIfNeeded();
  content_.dropSelectionsOutside(counts_);
  layout_->invalidateLayout();
  relayout(true);
}

void UICollectionView::enqueueCell(const std::shared_ptr<UICollectionViewCell>& c, const NSIndexPath& ip) {
  c->removeFromSuperview();
  // The delegate is told while the cell is still out of the queue, so a dequeue during the
  // callback cannot hand out this same cell.
  if (auto* d = collectionDelegate()) d->collectionViewDidEndDisplayingCellForItemAtIndexPath(this, c.get(), ip);
  // A cell without an identifier could not be found again, so it is not queued.
  if (!c->reuseIdentifier().empty()) cells_.enqueue(c->reuseIdentifier(), c);
}

void UICollectionView::recycleSupplementaryViews() {
  for (auto& [key, v] : visibleViews_) {
    v->removeFromSuperview();
    views_.enqueue({key.first, v->reuseIdentifier()}, v);
  }
  visibleViews_.clear();
}

// Brings the screen in line with the layout: recycle, prepare, measure, then keep, drop or create
// views for the viewport. With refreshAll every visible view is recycled first, so the data source
// is asked for each of them again; otherwise those still wanted stay.
void UICollectionView::relayout(bool refreshAll) {
  loadCountsIfNeeded();
  auto recycle = [this](const std::shared_ptr<UICollectionViewCell>& c, const NSIndexPath& ip) { enqueueCell(c, ip); };
  if (refreshAll) {
    content_.recycleAll(recycle);
    recycleSupplementaryViews();
  }
  // The layout must be prepared before its content size and attributes are read.
  layout_->prepareIfNeeded();
  setContentSize(layout_->collectionViewContentSize());
  auto attrs = layout_->layoutAttributesForElementsInRect(viewport());
  std::set<NSIndexPath> wantCells;
  std::set<std::pair<std::string, NSIndexPath>> wantViews;
  for (auto& a : attrs) {
    if (a->representedElementCategory == UICollectionElementCategoryCell) wantCells.insert(a->indexPath);
    else wantViews.insert({a->representedElementKind, a->indexPath});
  }
  // Recycling comes before new cells are requested, so cells that just scrolled out can be reused
  // for those coming in. Cells that stay get their new frame here.
  content_.recycleAllBut(wantCells, recycle, [this](const NSIndexPath& ip, UICollectionViewCell& c) {
    if (auto a = layout_->layoutAttributesForItemAtIndexPath(ip)) c.setFrame(a->frame);
  });
  for (auto it = visibleViews_.begin(); it != visibleViews_.end();) {
    if (!wantViews.count(it->first)) {
      it->second->removeFromSuperview();
      views_.enqueue({it->first.first, it->second->reuseIdentifier()}, it->second);
      // erase returns the next position, so the loop steps forward itself just in the other
      // branch.
      it = visibleViews_.erase(it);
    } else {
      ++it;
    }
  }
  auto* ds = dataSource();
  // Views that left are already recycled, but without a data source no new ones can be made.
  if (!ds) return;
  for (auto& a : attrs) {
    if (a->representedElementCategory == UICollectionElementCategoryCell) {
      // Cells that stayed were given their frame in the recycling step above.
      if (content_.isVisible(a->indexPath)) continue;
      auto c = ds->collectionViewCellForItemAtIndexPath(this, a->indexPath);
      if (!c) {
        throw Exception(kInternalInconsistencyException,
                        "the cell returned from -collectionView:cellForItemAtIndexPath: is nil (" +
                            a->indexPath.description() + ")");
      }
      c->setFrame(a->frame);
      c->applyLayoutAttributes(*a);
      // The selection lives in content_, so an item that scrolled away while selected gets its
      // mark back on the cell that now shows it.
      if (content_.isSelected(a->indexPath)) c->setSelected(true);
      addSubview(c);
      // Recorded before the delegate is told, so cellForItemAtIndexPath already finds the cell in
      // that callback.
      content_.show(a->indexPath, c);
      if (auto* d = collectionDelegate())
        d->collectionViewWillDisplayCellForItemAtIndexPath(this, c.get(), a->indexPath);
    } else {
      std::pair<std::string, NSIndexPath> key{a->representedElementKind, a->indexPath};
      if (visibleViews_.count(key)) {
        visibleViews_[key]->setFrame(a->frame);
        continue;
      }
      auto v =
          ds->collectionViewViewForSupplementaryElementOfKindAtIndexPath(this, a->representedElementKind, a->indexPath);
      // A missing supplementary view is allowed and skipped, whereas a missing cell throws.
      // Nothing is recorded for it, so the next relayout asks again.
      if (!v) continue;
      v->setFrame(a->frame);
      v->applyLayoutAttributes(*a);
      addSubview(v);
      visibleViews_[key] = v;
    }
  }
}

void UICollectionView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  // If nothing is loaded yet, this pass loads the counts and builds every view; later passes keep
  // the views that are still in place.
  if (dataSource()) relayout(!loaded_);
}

void UICollectionView::setBounds(CGRect b) {
  // The layout is asked before the base applies the change, while it can still compare the new
  // bounds with the current ones.
  bool invalidate = layout_ && layout_->shouldInvalidateLayoutForBoundsChange(b);
  UIScrollView::setBounds(b);
  if (invalidate) layout_->invalidateLayout();
}

void UICollectionView::didScroll() {
  UIScrollView::didScroll();
  // Scrolling before the first load is ignored, as layoutSubviews does the initial pass.
  if (loaded_ && dataSource()) relayout(false);
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(const NSIndexPath& ip) const {
  return content_.cellAt(ip);
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const { return content_.cells(); }

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const { return content_.indexPaths(); }

std::optional<NSIndexPath> UICollectionView::indexPathForCell(const UICollectionViewCell* cell) const {
  return content_.indexPathOf(cell);
}

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint p) const {
  layout_->prepareIfNeeded();
  // Queries a 2 by 2 square around the point, so (10, 20) searches from (9, 19), then tests each
  // cell frame exactly. As the layout is asked rather than the visible cells, items off screen are
  // found too. If frames overlap, the first in the layout's order wins.
  for (auto& a : layout_->layoutAttributesForElementsInRect({{p.x - 1, p.y - 1}, {2, 2}})) {
    if (a->representedElementCategory == UICollectionElementCategoryCell && CGRectContainsPoint(a->frame, p))
      return a->indexPath;
  }
  return std::nullopt;
}

std::shared_ptr<UICollectionReusableView>
UICollectionView::supplementaryViewForElementKind(const std::string& kind, const NSIndexPath& ip) const {
  // Finds just views that are on screen now; others give null.
  auto it = visibleViews_.find({kind, ip});
  return it == visibleViews_.end() ? nullptr : it->second;
}

UICollectionViewLayout::Attributes UICollectionView::layoutAttributesForItemAtIndexPath(const NSIndexPath& ip) const {
  layout_->prepareIfNeeded();
  return layout_->layoutAttributesForItemAtIndexPath(ip);
}

void UICollectionView::scrollToItemAtIndexPath(const NSIndexPath& ip, UICollectionViewScrollPosition pos,
                                               bool animated) {
  // Works for items out of view as well, since the frame comes from the layout and not from a
  // cell. With Top and Bottom both set, top is used; horizontal flags alone end as visible.
  auto a = layoutAttributesForItemAtIndexPath(ip);
  if (!a) {
    throw Exception(kInvalidArgumentException, "attempt to scroll to invalid index path: " + ip.description());
  }
  // The position is a set of flags; the first vertical one counts.
  ScrollPlace place = (pos & UICollectionViewScrollPositionTop)                  ? ScrollPlace::top
                      : (pos & UICollectionViewScrollPositionBottom)             ? ScrollPlace::bottom
                      : (pos & UICollectionViewScrollPositionCenteredVertically) ? ScrollPlace::middle
                                                                                 : ScrollPlace::visible;
  scrollRectToPlace(a->frame, place, animated);
}

void UICollectionView::selectItemAtIndexPath(const std::optional<NSIndexPath>& ip, bool,
                                             UICollectionViewScrollPosition) {
  // The animation flag and scroll position are not used, so the content does not move. Items
  // dropped from the selection go through deselectItemAtIndexPath, which does not call the
  // delegate; tapItemByUser sends those callbacks itself.
  content_.selectOnly(ip, allowsMultipleSelection(),
                      [this](const NSIndexPath& s) { deselectItemAtIndexPath(s, false); });
}

void UICollectionView::deselectItemAtIndexPath(const NSIndexPath& ip, bool) {
  // content_ forgets the path and returns the cell showing it, if there is one, whose mark is then
  // cleared.
  if (auto c = content_.deselect(ip)) c->setSelected(false);
}

// Plays a whole tap: highlight, unhighlight, then select or deselect, with the delegate able to
// refuse at each should step. Returns true just when the tap ends in a selection; an invalid path,
// a refusal or a deselection gives false.
bool UICollectionView::tapItemByUser(const NSIndexPath& ip) {
  if (ip.section() < 0 || ip.section() >= numberOfSections() || ip.item() < 0 ||
      ip.item() >= numberOfItemsInSection(ip.section()))
    return false;
  if (!allowsSelection()) return false;
  auto* d = collectionDelegate();
  if (d && !d->collectionViewShouldHighlightItemAtIndexPath(this, ip)) return false;
  if (auto c = cellForItemAtIndexPath(ip)) c->setHighlighted(true);
  if (d) d->collectionViewDidHighlightItemAtIndexPath(this, ip);
  // Looked up again because the delegate may have reloaded the item in its callback, leaving
  // another cell or none at this path.
  if (auto c = cellForItemAtIndexPath(ip)) c->setHighlighted(false);
  if (d) d->collectionViewDidUnhighlightItemAtIndexPath(this, ip);
  // A second tap deselects in multiple selection mode alone. In single mode the item stays
  // selected and the delegate hears of the selection again.
  if (content_.isSelected(ip) && allowsMultipleSelection()) {
    if (d && !d->collectionViewShouldDeselectItemAtIndexPath(this, ip)) return false;
    deselectItemAtIndexPath(ip, false);
    if (d) d->collectionViewDidDeselectItemAtIndexPath(this, ip);
    return false;
  }
  if (d && !d->collectionViewShouldSelectItemAtIndexPath(this, ip)) return false;
  if (!allowsMultipleSelection()) {
    // Iterates over a copy, because deselecting changes the set being walked.
    for (auto& old : std::set<NSIndexPath>(content_.selected())) {
      if (old == ip) continue;
      deselectItemAtIndexPath(old, false);
      if (d) d->collectionViewDidDeselectItemAtIndexPath(this, old);
    }
  }
  // Selected before the callback, so a delegate that asks for the selection sees this item in it.
  content_.select(ip);
  if (d) d->collectionViewDidSelectItemAtIndexPath(this, ip);
  return true;
}

// ---- updates

void UICollectionView::edit(const std::function<void(UIListUpdate&)>& change) {
  // The first edit creates the pending update, and later edits in the same batch add to it.
  if (!update_) update_ = std::make_unique<UIListUpdate>();
  change(*update_);
  if (batchDepth_ == 0) {
    // Moved out before it is applied, so an edit made by a callback during the update starts a new
    // one instead of changing this one.
    auto u = std::move(update_);
    applyUpdate(*u);
  }
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& ips) {
  // Outside a batch the edit is applied at once, so the data source must already reflect it: with
  // 3 items and one insertion it has to report 4 when this is called.
  edit([&](UIListUpdate& u) { u.insertedRows.insert(ips.begin(), ips.end()); });
}
void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& ips) {
  edit([&](UIListUpdate& u) { u.deletedRows.insert(ips.begin(), ips.end()); });
}
void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& ips) {
  edit([&](UIListUpdate& u) { u.reloadedRows.insert(ips.begin(), ips.end()); });
}
void UICollectionView::moveItemAtIndexPath(const NSIndexPath& from, const NSIndexPath& to) {
  // Moves are kept as pairs of the old and the new path, in call order.
  edit([&](UIListUpdate& u) { u.movedRows.push_back({from, to}); });
}
void UICollectionView::insertSections(const NSIndexSet& s) {
  edit([&](UIListUpdate& u) { u.insertedSections.insert(s.begin(), s.end()); });
}
void UICollectionView::deleteSections(const NSIndexSet& s) {
  edit([&](UIListUpdate& u) { u.deletedSections.insert(s.begin(), s.end()); });
}
void UICollectionView::reloadSections(const NSIndexSet& s) {
  edit([&](UIListUpdate& u) { u.reloadedSections.insert(s.begin(), s.end()); });
}

void UICollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
  // Counts nested batches. Edits made inside an inner batch wait until the outermost one ends, so
  // they are checked together.
  ++batchDepth_;
  try {
    if (updates) updates();
  } catch (...) {
    --batchDepth_;
    // A batch that throws is abandoned whole: the edits gathered so far are dropped, so they
    // cannot leak into the next one.
    update_.reset();
    throw;
  }
  --batchDepth_;
  if (batchDepth_ == 0) {
    auto u = std::move(update_);
    // A batch without edits still gets a relayout, which picks up layout changes made inside the
    // block.
    if (u) applyUpdate(*u);
    else if (loaded_) relayout(false);
  }
  if (completion) UIKitScheduler::after(0, [completion] { completion(true); });
}

void UICollectionView::applyUpdate(UIListUpdate& u) {
  // With no counts cached there is nothing to compare, so the edits are dropped and everything is
  // loaded from the data source, which already contains them.
  if (!loaded_) {
    reloadData();
    return;
  }
  std::vector<long> newCounts = countsFromDataSource();
  // A refused update throws here and leaves the collection as it was.
  u.resolve(counts_, newCounts, "item");
  // The new counts go in before cells are moved or recycled, so delegate callbacks made from
  // enqueueCell see the sizes after the update.
  counts_ = std::move(newCounts);
  content_.applyUpdate(
      u, [this](const std::shared_ptr<UICollectionViewCell>& c, const NSIndexPath& ip) { enqueueCell(c, ip); });
  // Supplementary views are keyed by index path, which the edits may have shifted, so all are
  // recycled and requested again. Cells are carried over by content_ instead, which is why the
  // relayout below need not refresh everything.
  recycleSupplementaryViews();
  layout_->invalidateLayout();
  relayout(false);
}
