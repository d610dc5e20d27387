// A collection view that drives its data source and delegate through a layout: sections and
// items, cell and supplementary-view reuse, selection, batch updates, hit testing by point.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UICollectionViewLayout.h"
#include "platform/uikit/UIListCells.h"
#include "platform/uikit/UIListView.h"
#include "platform/uikit/UIReuseQueue.h"

// Declares the collection view together with the cell types, data source and delegate interfaces
// it works with. The data source says how many sections and items there are and supplies their
// views, the layout object says where each one goes, and the delegate answers questions about
// highlighting and selection and hears about the results. Cells and supplementary views go through
// separate reuse queues, while counts taken from the data source are cached in the view. The view
// owns its layout but holds its data source and delegate weakly, so those two must be kept alive
// elsewhere.
class UICollectionView;
class UIListUpdate;

// Common base of cells and supplementary views, so that both can carry a reuse identifier and
// share the same hooks. The hooks are empty here, so a subclass overrides just the ones it needs.
class UICollectionReusableView : public UIView {
 public:
  using UIView::UIView;
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
  virtual void prepareForReuse() {}
  // The base takes nothing from the attributes. A subclass that draws from values such as alpha or
  // zIndex has to read them in its own override.
  virtual void applyLayoutAttributes(const UICollectionViewLayoutAttributes& a) { (void)a; }

 private:
  std::string reuseIdentifier_;
};

// A cell adds a content view, two background views and two state flags to the reusable view.
// Selected and highlighted are independent: setting one leaves the other as it was.
class UICollectionViewCell : public UICollectionReusableView {
 public:
  UICollectionViewCell();
  explicit UICollectionViewCell(CGRect frame);
  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& selectedBackgroundView() const { return selectedBackgroundView_; }
  // Keeps the view without adding it to the hierarchy or looking at the selected flag at this
  // point.
  void setSelectedBackgroundView(std::shared_ptr<UIView> v) { selectedBackgroundView_ = std::move(v); }
  bool isSelected() const { return selected_; }
  // Virtual so that a subclass can restyle itself when the state changes. An override should still
  // call this one, because isSelected() reads the private flag that is written here.
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  // The same rule holds as for setSelected: an override that skips the base leaves isHighlighted()
  // reporting the old value.
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  void layoutSubviews() override;
  std::string dumpDescription() const override;

 private:
  std::shared_ptr<UIView> contentView_, backgroundView_, selectedBackgroundView_;
  bool selected_ = false, highlighted_ = false;
};

// Only the item count and the cell method are mandatory; the section count and supplementary views
// have defaults that suit a plain, single-section list.
class UICollectionViewDataSource {
 public:
  virtual ~UICollectionViewDataSource() = default;
  // With the default of one section, a simple source need only answer for section 0.
  virtual long numberOfSectionsInCollectionView(UICollectionView* cv) {
    (void)cv;
    return 1;
  }
  virtual long collectionViewNumberOfItemsInSection(UICollectionView* cv, long section) = 0;
  virtual std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* cv,
                                                                                     const NSIndexPath& ip) = 0;
  // Null stands for no view. A source whose layout reserves room for headers or footers has to
  // override this, since the default supplies nothing for either kind.
  virtual std::shared_ptr<UICollectionReusableView>
  collectionViewViewForSupplementaryElementOfKindAtIndexPath(UICollectionView* cv, const std::string& kind,
                                                             const NSIndexPath& ip) {
    (void)cv;
    (void)kind;
    (void)ip;
    return nullptr;
  }
};

// The scroll delegate is a virtual base, so an object that reaches it along several inheritance
// paths still holds one copy of it. In return, getting from a scroll delegate pointer back to this
// type takes a dynamic_cast, as static_cast cannot go down through a virtual base.
class UICollectionViewDelegate : public virtual UIScrollViewDelegate {
 public:
  // The three "should" questions, for highlighting, selecting and deselecting, default to true, so
  // a delegate that overrides none of them permits everything.
  virtual bool collectionViewShouldHighlightItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
    (void)cv;
    (void)ip;
    return true;
  }
  virtual void collectionViewDidHighlightItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
    (void)cv;
    (void)ip;
  }
  virtual void collectionViewDidUnhighlightItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
    (void)cv;
    (void)ip;
  }
  virtual bool collectionViewShouldSelectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
    (void)cv;
    (void)ip;
    return true;
  }
  virtual void collectionViewDidSelectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
    (void)cv;
    (void)ip;
  }
  virtual bool collectionViewShouldDeselectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
    (void)cv;
    (void)ip;
    return true;
  }
  virtual void collectionViewDidDeselectItemAtIndexPath(UICollectionView* cv, const NSIndexPath& ip) {
    (void)cv;
    (void)ip;
  }
  // The cell arrives as a plain pointer that carries no ownership. A delegate that remembers it
  // past the call must allow for it being recycled for another item or freed.
  virtual void collectionViewWillDisplayCellForItemAtIndexPath(UICollectionView* cv, UICollectionViewCell* c,
                                                               const NSIndexPath& ip) {
    (void)cv;
    (void)c;
    (void)ip;
  }
  virtual void collectionViewDidEndDisplayingCellForItemAtIndexPath(UICollectionView* cv, UICollectionViewCell* c,
                                                                    const NSIndexPath& ip) {
    (void)cv;
    (void)c;
    (void)ip;
  }
};

// Sizes a flow layout asks of the collection view's delegate when it adopts this.
class UICollectionViewDelegateFlowLayout : public UICollectionViewDelegate {
 public:
  // No value means the layout's own itemSize; a value replaces it for this one item. The flow
  // layout may ask twice about the same item in one pass, when the item does not fit and starts
  // the next line, so the answer should be cheap and stable.
  virtual std::optional<CGSize>
  collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* cv, UICollectionViewLayout* l, const NSIndexPath& ip) {
    (void)cv;
    (void)l;
    (void)ip;
    return std::nullopt;
  }
  // An inset of all zeros is an answer and overrides the layout's sectionInset, while nullopt
  // keeps it.
  virtual std::optional<UIEdgeInsets> collectionViewLayoutInsetForSectionAtIndex(UICollectionView* cv,
                                                                                 UICollectionViewLayout* l, long s) {
    (void)cv;
    (void)l;
    (void)s;
    return std::nullopt;
  }
  // The flow layout uses just the height, because the footer spans the full width. Returning a
  // height of 0 removes the footer from this section even when the layout has a default one.
  virtual std::optional<CGSize> collectionViewLayoutReferenceSizeForFooterInSection(UICollectionView* cv,
                                                                                    UICollectionViewLayout* l, long s) {
    (void)cv;
    (void)l;
    (void)s;
    return std::nullopt;
  }
  // Read like the footer size: the width is ignored and a height of 0 means this section has no
  // header.
  virtual std::optional<CGSize> collectionViewLayoutReferenceSizeForHeaderInSection(UICollectionView* cv,
                                                                                    UICollectionViewLayout* l, long s) {
    (void)cv;
    (void)l;
    (void)s;
    return std::nullopt;
  }
};

using UICollectionViewScrollPosition = unsigned long;
// The positions are separate bits, so they can be joined with | and tested with &. None is the
// value with no bit set.
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionNone = 0;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionTop = 1;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionCenteredVertically = 2;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionBottom = 4;

class UICollectionView : public UIListView {
 public:
  using CellFactory = std::function<std::shared_ptr<UICollectionViewCell>()>;
  using ViewFactory = std::function<std::shared_ptr<UICollectionReusableView>()>;

  UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout);
  ~UICollectionView() override;

  // The lock lasts only for this call, so the pointer does not keep the source alive. It is null
  // once the source is gone and is best fetched afresh rather than stored.
  UICollectionViewDataSource* dataSource() const { return dataSource_.lock().get(); }
  // Swaps the pointer and nothing else: counts already cached from an earlier source are left in
  // place.
  void setDataSource(std::weak_ptr<UICollectionViewDataSource> d) { dataSource_ = std::move(d); }
  UICollectionViewDelegate* collectionDelegate() const { return delegate_.lock().get(); }
  // Also the scroll view's delegate. Held weakly.
  void setDelegate(std::weak_ptr<UICollectionViewDelegate> d);
  const std::shared_ptr<UICollectionViewLayout>& collectionViewLayout() const { return layout_; }
  void setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout) {
    setCollectionViewLayoutAnimatedCompletion(std::move(layout), false, nullptr);
  }
  // The completion runs on the main queue's next turn, as on the platform.
  void setCollectionViewLayoutAnimatedCompletion(std::shared_ptr<UICollectionViewLayout> layout, bool animated,
                                                 std::function<void(bool)> completion);

  void registerClassForCellWithReuseIdentifier(CellFactory f, const std::string& identifier);
  // Cell must derive from UICollectionViewCell and be default constructible, since the factory
  // builds a fresh one with no arguments on each call.
  template <class Cell> void registerCellClass(const std::string& identifier) {
    registerClassForCellWithReuseIdentifier([] { return std::make_shared<Cell>(); }, identifier);
  }
  void registerClassForSupplementaryViewOfKindWithReuseIdentifier(ViewFactory f, const std::string& kind,
                                                                  const std::string& identifier);
  // Raises NSInternalInconsistencyException for an identifier that was never registered.
  std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier(const std::string& id,
                                                                               const NSIndexPath& ip);
  // The kind is part of the reuse key, so one identifier used for both headers and footers names
  // two separate pools.
  std::shared_ptr<UICollectionReusableView>
  dequeueReusableSupplementaryViewOfKind(const std::string& kind, const std::string& id, const NSIndexPath& ip);

  long numberOfSections() const;
  long numberOfItemsInSection(long section) const;
  void reloadData();
  void reloadSections(const NSIndexSet& sections);
  void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& ips);
  void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& ips);
  void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& ips);
  void moveItemAtIndexPath(const NSIndexPath& from, const NSIndexPath& to);
  void insertSections(const NSIndexSet& sections);
  void deleteSections(const NSIndexSet& sections);
  // The changes made in the block are checked against the new counts together; the completion
  // runs on the main queue's next turn with finished YES.
  void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion);

  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(const NSIndexPath& ip) const;
  std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells() const;
  std::vector<NSIndexPath> indexPathsForVisibleItems() const;
  std::optional<NSIndexPath> indexPathForCell(const UICollectionViewCell* cell) const;
  std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint p) const;
  std::shared_ptr<UICollectionReusableView> supplementaryViewForElementKind(const std::string& kind,
                                                                            const NSIndexPath& ip) const;
  UICollectionViewLayout::Attributes layoutAttributesForItemAtIndexPath(const NSIndexPath& ip) const;
  void scrollToItemAtIndexPath(const NSIndexPath& ip, UICollectionViewScrollPosition pos, bool animated);

  void selectItemAtIndexPath(const std::optional<NSIndexPath>& ip, bool animated, UICollectionViewScrollPosition pos);
  void deselectItemAtIndexPath(const NSIndexPath& ip, bool animated);
  // Returns a copy in the order of the selection set, so a caller can deselect items while looping
  // over the result.
  std::vector<NSIndexPath> indexPathsForSelectedItems() const {
    return {content_.selected().begin(), content_.selected().end()};
  }
  // What a user's tap on an item does, with the delegate's answers. Returns whether it selected.
  bool tapItemByUser(const NSIndexPath& ip);

  void layoutSubviews() override;
  void setBounds(CGRect b) override;
  // Both counters cover cells alone; supplementary views have their own queue and are not
  // included.
  int cellsCreated() const { return cells_.createdCount(); }
  int cellsReused() const { return cells_.reusedCount(); }

 protected:
  void didScroll() override;

 private:
  void loadCountsIfNeeded() const;
  std::vector<long> countsFromDataSource() const;
  void relayout(bool refreshAll);
  void recycleSupplementaryViews();
  void enqueueCell(const std::shared_ptr<UICollectionViewCell>& c, const NSIndexPath& ip);
  void edit(const std::function<void(UIListUpdate&)>& change);
  void applyUpdate(UIListUpdate& u);

  // Shared ownership runs one way: the layout points back with a bare pointer, so the two do not
  // keep each other alive.
  std::shared_ptr<UICollectionViewLayout> layout_;
  // Weak because a controller commonly owns this view and is also its source and delegate; strong
  // pointers here would form a cycle that never frees either.
  std::weak_ptr<UICollectionViewDataSource> dataSource_;
  std::weak_ptr<UICollectionViewDelegate> delegate_;
  UIReuseQueue<UICollectionViewCell, std::string> cells_;
  // Supplementary views by kind and reuse identifier.
  UIReuseQueue<UICollectionReusableView, std::pair<std::string, std::string>> views_;
  // Holds the selected index paths. The flag inside each cell is a separate copy of that state, so
  // the two have to be kept in step.
  UIListCells<UICollectionViewCell> content_;
  // The kind is in the key because the index path alone is ambiguous: the flow layout gives the
  // header and the footer of section 0 the same path, {0, 0}.
  std::map<std::pair<std::string, NSIndexPath>, std::shared_ptr<UICollectionReusableView>> visibleViews_;
  // Mutable so that const queries can fill the cache on demand.
  mutable std::vector<long> counts_;
  // Needed beside counts_ because an empty vector is also a valid answer, from a source with no
  // sections.
  mutable bool loaded_ = false;
  int batchDepth_ = 0;
  // This header itself only forward-declares UIListUpdate, so code that destroys this pointer, the
  // view's destructor included, must be compiled where the full type is known.
  std::unique_ptr<UIListUpdate> update_;
};
