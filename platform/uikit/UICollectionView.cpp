// Collection loading, visible cells and supplementary views, selection and batch updates.
#include "platform/uikit/UICollectionView.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UIListUpdate.h"
#include "platform/uikit/UIScreen.h"

UICollectionViewCell::UICollectionViewCell() : UICollectionViewCell(CGRectZero) {}
UICollectionViewCell::UICollectionViewCell(CGRect frame)
    : UICollectionReusableView(frame), contentView_(std::make_shared<UIView>()) {
  contentView_->setFrame(bounds());
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

void UICollectionViewCell::setBackgroundView(std::shared_ptr<UIView> v) {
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
    : UIScrollView(frame), layout_(std::move(layout)) {
  if (!layout_)
    throw Exception(kInvalidArgumentException, "UICollectionView must be initialized with a non-nil layout parameter");
  layout_->setCollectionView(this);
}

UICollectionView::~UICollectionView() {
  if (layout_ && layout_->collectionView() == this) layout_->setCollectionView(nullptr);
}

void UICollectionView::setDelegate(std::weak_ptr<UICollectionViewDelegate> d) {
  delegate_ = d;
  UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(d.lock()));
  layout_->invalidateLayout();
}

void UICollectionView::setCollectionViewLayoutAnimatedCompletion(std::shared_ptr<UICollectionViewLayout> layout, bool,
                                                                 std::function<void(bool)> completion) {
  if (!layout) throw Exception(kInvalidArgumentException, "UICollectionView layout cannot be nil");
  if (layout_ && layout_ != layout && layout_->collectionView() == this) layout_->setCollectionView(nullptr);
  layout_ = std::move(layout);
  layout_->setCollectionView(this);
  if (loaded_) relayout(false);
  if (completion) UIKitScheduler::after(0, [completion] { completion(true); });
}

void UICollectionView::registerClassForCellWithReuseIdentifier(CellFactory f, const std::string& id) {
  cells_.registerFactory(id, std::move(f));
}

void UICollectionView::registerClassForSupplementaryViewOfKindWithReuseIdentifier(ViewFactory f,
                                                                                  const std::string& kind,
                                                                                  const std::string& id) {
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
  if (!reused) v->setReuseIdentifier(id);
  return v;
}

void UICollectionView::loadCountsIfNeeded() const {
  if (loaded_) return;
  loaded_ = true;
  counts_.clear();
  if (auto* ds = dataSource()) {
    auto* self = const_cast<UICollectionView*>(this);
    long n = std::max(0L, ds->numberOfSectionsInCollectionView(self));
    for (long s = 0; s < n; ++s) counts_.push_back(std::max(0L, ds->collectionViewNumberOfItemsInSection(self, s)));
  }
}

long UICollectionView::numberOfSections() const {
  loadCountsIfNeeded();
  return static_cast<long>(counts_.size());
}

long UICollectionView::numberOfItemsInSection(long section) const {
  loadCountsIfNeeded();
  return (section >= 0 && section < static_cast<long>(counts_.size())) ? counts_[section] : 0;
}

CGRect UICollectionView::viewport() const {
  CGRect b = bounds();
  if (b.size.height <= 0) b.size.height = UIScreen::mainScreen()->bounds().size.height;
  if (b.size.width <= 0) b.size.width = UIScreen::mainScreen()->bounds().size.width;
  return b;
}

void UICollectionView::reloadData() {
  loaded_ = false;
  loadCountsIfNeeded();
  for (auto it = selected_.begin(); it != selected_.end();) {
    if (it->section() >= numberOfSections() || it->item() >= counts_[it->section()]) it = selected_.erase(it);
    else ++it;
  }
  layout_->invalidateLayout();
  relayout(true);
}

void UICollectionView::enqueueCell(const std::shared_ptr<UICollectionViewCell>& c, const NSIndexPath& ip) {
  c->removeFromSuperview();
  if (auto* d = collectionDelegate()) d->collectionViewDidEndDisplayingCellForItemAtIndexPath(this, c.get(), ip);
  if (!c->reuseIdentifier().empty()) cells_.enqueue(c->reuseIdentifier(), c);
}

void UICollectionView::relayout(bool refreshAll) {
  loadCountsIfNeeded();
  if (refreshAll) {
    auto old = std::move(visible_);
    visible_.clear();
    for (auto& [ip, c] : old) enqueueCell(c, ip);
    for (auto& [key, v] : visibleViews_) {
      v->removeFromSuperview();
      views_.enqueue({key.first, v->reuseIdentifier()}, v);
    }
    visibleViews_.clear();
  }
  layout_->prepareIfNeeded();
  setContentSize(layout_->collectionViewContentSize());
  auto attrs = layout_->layoutAttributesForElementsInRect(viewport());
  std::set<NSIndexPath> wantCells;
  std::set<std::pair<std::string, NSIndexPath>> wantViews;
  for (auto& a : attrs) {
    if (a->representedElementCategory == UICollectionElementCategoryCell) wantCells.insert(a->indexPath);
    else wantViews.insert({a->representedElementKind, a->indexPath});
  }
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (!wantCells.count(it->first)) {
      auto c = it->second;
      auto ip = it->first;
      it = visible_.erase(it);
      enqueueCell(c, ip);
    } else {
      if (auto a = layout_->layoutAttributesForItemAtIndexPath(it->first)) it->second->setFrame(a->frame);
      ++it;
    }
  }
  for (auto it = visibleViews_.begin(); it != visibleViews_.end();) {
    if (!wantViews.count(it->first)) {
      it->second->removeFromSuperview();
      views_.enqueue({it->first.first, it->second->reuseIdentifier()}, it->second);
      it = visibleViews_.erase(it);
    } else {
      ++it;
    }
  }
  auto* ds = dataSource();
  if (!ds) return;
  for (auto& a : attrs) {
    if (a->representedElementCategory == UICollectionElementCategoryCell) {
      if (visible_.count(a->indexPath)) continue;
      auto c = ds->collectionViewCellForItemAtIndexPath(this, a->indexPath);
      if (!c) {
        throw Exception(kInternalInconsistencyException,
                        "the cell returned from -collectionView:cellForItemAtIndexPath: is nil (" +
                            a->indexPath.description() + ")");
      }
      c->setFrame(a->frame);
      c->applyLayoutAttributes(*a);
      if (selected_.count(a->indexPath)) c->setSelected(true);
      addSubview(c);
      visible_[a->indexPath] = c;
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
  if (dataSource()) relayout(!loaded_);
}

void UICollectionView::setBounds(CGRect b) {
  bool invalidate = layout_ && layout_->shouldInvalidateLayoutForBoundsChange(b);
  UIScrollView::setBounds(b);
  if (invalidate) layout_->invalidateLayout();
}

void UICollectionView::didScroll() {
  UIScrollView::didScroll();
  if (loaded_ && dataSource()) relayout(false);
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(const NSIndexPath& ip) const {
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const {
  std::vector<std::shared_ptr<UICollectionViewCell>> out;
  for (auto& [ip, c] : visible_) out.push_back(c);
  return out;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const {
  std::vector<NSIndexPath> out;
  for (auto& [ip, c] : visible_) out.push_back(ip);
  return out;
}

std::optional<NSIndexPath> UICollectionView::indexPathForCell(const UICollectionViewCell* cell) const {
  for (auto& [ip, c] : visible_)
    if (c.get() == cell) return ip;
  return std::nullopt;
}

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint p) const {
  layout_->prepareIfNeeded();
  for (auto& a : layout_->layoutAttributesForElementsInRect({{p.x - 1, p.y - 1}, {2, 2}})) {
    if (a->representedElementCategory == UICollectionElementCategoryCell && CGRectContainsPoint(a->frame, p))
      return a->indexPath;
  }
  return std::nullopt;
}

std::shared_ptr<UICollectionReusableView>
UICollectionView::supplementaryViewForElementKind(const std::string& kind, const NSIndexPath& ip) const {
  auto it = visibleViews_.find({kind, ip});
  return it == visibleViews_.end() ? nullptr : it->second;
}

UICollectionViewLayout::Attributes UICollectionView::layoutAttributesForItemAtIndexPath(const NSIndexPath& ip) const {
  layout_->prepareIfNeeded();
  return layout_->layoutAttributesForItemAtIndexPath(ip);
}

void UICollectionView::scrollToItemAtIndexPath(const NSIndexPath& ip, UICollectionViewScrollPosition pos,
                                               bool animated) {
  auto a = layoutAttributesForItemAtIndexPath(ip);
  if (!a) {
    throw Exception(kInvalidArgumentException, "attempt to scroll to invalid index path: " + ip.description());
  }
  CGRect vp = viewport();
  CGPoint o = contentOffset();
  if (pos & UICollectionViewScrollPositionTop) o.y = a->frame.origin.y;
  else if (pos & UICollectionViewScrollPositionBottom) o.y = CGRectGetMaxY(a->frame) - vp.size.height;
  else if (pos & UICollectionViewScrollPositionCenteredVertically) o.y = CGRectGetMidY(a->frame) - vp.size.height / 2;
  else return scrollRectToVisible(a->frame, animated);
  setContentOffsetAnimated(clampedOffset(o), animated);
}

void UICollectionView::selectItemAtIndexPath(const std::optional<NSIndexPath>& ip, bool,
                                             UICollectionViewScrollPosition) {
  if (!ip) {
    for (auto& s : std::set<NSIndexPath>(selected_)) deselectItemAtIndexPath(s, false);
    return;
  }
  if (!allowsMultipleSelection_) {
    for (auto& s : std::set<NSIndexPath>(selected_))
      if (s != *ip) deselectItemAtIndexPath(s, false);
  }
  selected_.insert(*ip);
  if (auto c = cellForItemAtIndexPath(*ip)) c->setSelected(true);
}

void UICollectionView::deselectItemAtIndexPath(const NSIndexPath& ip, bool) {
  selected_.erase(ip);
  if (auto c = cellForItemAtIndexPath(ip)) c->setSelected(false);
}

bool UICollectionView::tapItemByUser(const NSIndexPath& ip) {
  if (ip.section() < 0 || ip.section() >= numberOfSections() || ip.item() < 0 ||
      ip.item() >= numberOfItemsInSection(ip.section()))
    return false;
  if (!allowsSelection_) return false;
  auto* d = collectionDelegate();
  if (d && !d->collectionViewShouldHighlightItemAtIndexPath(this, ip)) return false;
  if (auto c = cellForItemAtIndexPath(ip)) c->setHighlighted(true);
  if (d) d->collectionViewDidHighlightItemAtIndexPath(this, ip);
  if (auto c = cellForItemAtIndexPath(ip)) c->setHighlighted(false);
  if (d) d->collectionViewDidUnhighlightItemAtIndexPath(this, ip);
  if (selected_.count(ip) && allowsMultipleSelection_) {
    if (d && !d->collectionViewShouldDeselectItemAtIndexPath(this, ip)) return false;
    deselectItemAtIndexPath(ip, false);
    if (d) d->collectionViewDidDeselectItemAtIndexPath(this, ip);
    return false;
  }
  if (d && !d->collectionViewShouldSelectItemAtIndexPath(this, ip)) return false;
  if (!allowsMultipleSelection_) {
    for (auto& old : std::set<NSIndexPath>(selected_)) {
      if (old == ip) continue;
      deselectItemAtIndexPath(old, false);
      if (d) d->collectionViewDidDeselectItemAtIndexPath(this, old);
    }
  }
  selected_.insert(ip);
  if (auto c = cellForItemAtIndexPath(ip)) c->setSelected(true);
  if (d) d->collectionViewDidSelectItemAtIndexPath(this, ip);
  return true;
}

// ---- updates

void UICollectionView::edit(const std::function<void(UIListUpdate&)>& change) {
  if (!update_) update_ = std::make_unique<UIListUpdate>();
  change(*update_);
  if (batchDepth_ == 0) {
    auto u = std::move(update_);
    applyUpdate(*u);
  }
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& ips) {
  edit([&](UIListUpdate& u) {
    for (auto& ip : ips) u.insertedRows.insert(ip);
  });
}
void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& ips) {
  edit([&](UIListUpdate& u) {
    for (auto& ip : ips) u.deletedRows.insert(ip);
  });
}
void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& ips) {
  edit([&](UIListUpdate& u) {
    for (auto& ip : ips) u.reloadedRows.insert(ip);
  });
}
void UICollectionView::moveItemAtIndexPath(const NSIndexPath& from, const NSIndexPath& to) {
  edit([&](UIListUpdate& u) { u.movedRows.push_back({from, to}); });
}
void UICollectionView::insertSections(const NSIndexSet& s) {
  edit([&](UIListUpdate& u) {
    for (long i : s) u.insertedSections.insert(i);
  });
}
void UICollectionView::deleteSections(const NSIndexSet& s) {
  edit([&](UIListUpdate& u) {
    for (long i : s) u.deletedSections.insert(i);
  });
}
void UICollectionView::reloadSections(const NSIndexSet& s) {
  edit([&](UIListUpdate& u) {
    for (long i : s) u.reloadedSections.insert(i);
  });
}

void UICollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
  ++batchDepth_;
  try {
    if (updates) updates();
  } catch (...) {
    --batchDepth_;
    update_.reset();
    throw;
  }
  --batchDepth_;
  if (batchDepth_ == 0) {
    auto u = std::move(update_);
    if (u) applyUpdate(*u);
    else if (loaded_) relayout(false);
  }
  if (completion) UIKitScheduler::after(0, [completion] { completion(true); });
}

void UICollectionView::applyUpdate(UIListUpdate& u) {
  if (!loaded_) {
    reloadData();
    return;
  }
  std::vector<long> newCounts;
  if (auto* ds = dataSource()) {
    long n = std::max(0L, ds->numberOfSectionsInCollectionView(this));
    for (long s = 0; s < n; ++s) newCounts.push_back(std::max(0L, ds->collectionViewNumberOfItemsInSection(this, s)));
  }
  // A refused update throws here and leaves the collection as it was.
  u.resolve(counts_, newCounts, "item");
  counts_ = std::move(newCounts);
  std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> moved;
  for (auto& [ip, c] : visible_) {
    NSIndexPath n = u.newPathForOld(ip);
    if (n.section() < 0 || u.isFresh(n)) enqueueCell(c, ip);
    else moved[n] = c;
  }
  visible_ = std::move(moved);
  std::set<NSIndexPath> sel;
  for (auto& ip : selected_) {
    NSIndexPath n = u.newPathForOld(ip);
    if (n.section() >= 0 && !u.isFresh(n)) sel.insert(n);
  }
  selected_ = std::move(sel);
  for (auto& [key, v] : visibleViews_) {
    v->removeFromSuperview();
    views_.enqueue({key.first, v->reuseIdentifier()}, v);
  }
  visibleViews_.clear();
  layout_->invalidateLayout();
  relayout(false);
}
