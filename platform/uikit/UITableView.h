// A table that drives its data source and delegate: sections and rows, cell reuse by identifier,
// headers and footers, selection, batch updates and row geometry. Nothing is drawn.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIListCells.h"
#include "platform/uikit/UIListView.h"
#include "platform/uikit/UIReuseQueue.h"

// Declares a table that pulls its content from a data source and asks a delegate for heights,
// section views and permission for user actions. Both are held weakly, so their owner must keep
// them alive. Loading is lazy: the first layout, move into a window or row count query reads the
// counts, and later data changes must be announced with a reload or a batch update. Visible cells,
// selection and row geometry all refer to the counts last accepted, not to the data source's
// current state.
class UITableView;
class UITableViewCell;
class UITableViewHeaderFooterView;
class UIListUpdate;

using UITableViewStyle = long;
inline constexpr UITableViewStyle UITableViewStylePlain = 0;
inline constexpr UITableViewStyle UITableViewStyleGrouped = 1;
// The default header and footer heights only test for plain, so this style gets the same ones as
// grouped.
inline constexpr UITableViewStyle UITableViewStyleInsetGrouped = 2;

using UITableViewRowAnimation = long;
// Row and section edits accept these values but do not act on them, as nothing is drawn.
inline constexpr UITableViewRowAnimation UITableViewRowAnimationFade = 0;
inline constexpr UITableViewRowAnimation UITableViewRowAnimationAutomatic = 100;
inline constexpr UITableViewRowAnimation UITableViewRowAnimationNone = 5;

using UITableViewScrollPosition = long;
// Scrolls only as far as needed to make the row visible.
inline constexpr UITableViewScrollPosition UITableViewScrollPositionNone = 0;
inline constexpr UITableViewScrollPosition UITableViewScrollPositionTop = 1;
inline constexpr UITableViewScrollPosition UITableViewScrollPositionMiddle = 2;
inline constexpr UITableViewScrollPosition UITableViewScrollPositionBottom = 3;

using UITableViewCellEditingStyle = long;
inline constexpr UITableViewCellEditingStyle UITableViewCellEditingStyleNone = 0;
// The only style for which swipeToDeleteRowByUser goes on to the data source.
inline constexpr UITableViewCellEditingStyle UITableViewCellEditingStyleDelete = 1;
inline constexpr UITableViewCellEditingStyle UITableViewCellEditingStyleInsert = 2;

// Negative to mean "not set": the default delegate methods then pick the height, such as 44 for a
// row.
inline constexpr double UITableViewAutomaticDimension = -1;

// Supplies the counts and cells; only the row count and the cell have no default. Counts are read
// on reload and when a batch is applied, so the data must have changed before the batch ends.
class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual long numberOfSectionsInTableView(UITableView* t) {
    (void)t;
    return 1;
  }
  virtual long tableViewNumberOfRowsInSection(UITableView* t, long section) = 0;
  // Must not return null, which raises an exception. A reused cell may still show its earlier row,
  // so set all the content here.
  virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) = 0;
  // No value means no title, and then a plain section takes no header space by default.
  virtual std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* t, long section) {
    (void)t;
    (void)section;
    return std::nullopt;
  }
  virtual std::optional<std::string> tableViewTitleForFooterInSection(UITableView* t, long section) {
    (void)t;
    (void)section;
    return std::nullopt;
  }
  // The first check of a swipe; false stops it before the delegate is asked for a style.
  virtual bool tableViewCanEditRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
    return true;
  }
  // Should change the data and then tell the table. With this empty default a swiped row stays
  // where it is.
  virtual void tableViewCommitEditingStyleForRowAtIndexPath(UITableView* t, UITableViewCellEditingStyle s,
                                                            const NSIndexPath& ip) {
    (void)t;
    (void)s;
    (void)ip;
  }
  virtual bool tableViewCanMoveRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
    return false;
  }
  virtual void tableViewMoveRowAtIndexPathToIndexPath(UITableView* t, const NSIndexPath& from, const NSIndexPath& to) {
    (void)t;
    (void)from;
    (void)to;
  }
};

// Every method has a default, so a delegate overrides only what it needs. The virtual base lets a
// class that implements several scroll-based delegates share one UIScrollViewDelegate.
class UITableViewDelegate : public virtual UIScrollViewDelegate {
 public:
  // Called for each row whenever the geometry is computed, layout passes included. A negative
  // answer is replaced by 44.
  virtual double tableViewHeightForRowAtIndexPath(UITableView* t, const NSIndexPath& ip);
  virtual double tableViewHeightForHeaderInSection(UITableView* t, long section);
  virtual double tableViewHeightForFooterInSection(UITableView* t, long section);
  // Asked only if the header height is above 0. Null lets the table build a label from the title,
  // if there is one.
  virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* t, long section) {
    (void)t;
    (void)section;
    return nullptr;
  }
  virtual std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* t, long section) {
    (void)t;
    (void)section;
    return nullptr;
  }
  virtual void tableViewWillDisplayCellForRowAtIndexPath(UITableView* t, UITableViewCell* c, const NSIndexPath& ip) {
    (void)t;
    (void)c;
    (void)ip;
  }
  // Called after the cell has left its superview and before it can be queued for reuse.
  virtual void tableViewDidEndDisplayingCellForRowAtIndexPath(UITableView* t, UITableViewCell* c,
                                                              const NSIndexPath& ip) {
    (void)t;
    (void)c;
    (void)ip;
  }
  // False ends the tap before any highlighting or selection.
  virtual bool tableViewShouldHighlightRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
    return true;
  }
  virtual void tableViewDidHighlightRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
  }
  virtual void tableViewDidUnhighlightRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
  }
  // May return another row to select instead, or no value to refuse the tap.
  virtual std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    return ip;
  }
  virtual void tableViewDidSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
  }
  // Asked for a selected row tapped again in multiple selection, and for the previous row in
  // single selection. No value keeps that row selected.
  virtual std::optional<NSIndexPath> tableViewWillDeselectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    return ip;
  }
  virtual void tableViewDidDeselectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
  }
  virtual UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
    // Equals UITableViewCellEditingStyleDelete, so swiping deletes unless a delegate overrides
    // this.
    return 1;
  }
  virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView* t, const NSIndexPath& ip) {
    (void)t;
    (void)ip;
  }
};

// counts_, geometry_ and content_ must agree. The counts change only in reloadData and
// applyUpdate, and both recompute the geometry before they update the cells; new code that changes
// the counts has to keep that order.
class UITableView : public UIListView {
 public:
  using CellFactory = std::function<std::shared_ptr<UITableViewCell>(const std::string& reuseIdentifier)>;
  using HeaderFooterFactory =
      std::function<std::shared_ptr<UITableViewHeaderFooterView>(const std::string& reuseIdentifier)>;

  UITableView(CGRect frame, UITableViewStyle style);
  UITableView() : UITableView(CGRectZero, UITableViewStylePlain) {}
  ~UITableView() override;

  UITableViewStyle style() const { return style_; }
  // Null once the data source has gone. The raw pointer does not keep it alive, so fetch it again
  // rather than storing it.
  UITableViewDataSource* dataSource() const { return dataSource_.lock().get(); }
  // Does not load anything itself. If the table was already loaded, call reloadData to read from
  // the new source.
  void setDataSource(std::weak_ptr<UITableViewDataSource> d) { dataSource_ = std::move(d); }
  UITableViewDelegate* tableDelegate() const { return tableDelegate_.lock().get(); }
  // Also the scroll view's delegate. Held weakly.
  void setDelegate(std::weak_ptr<UITableViewDelegate> d);

  // Registration: a factory (any class) or a class by template argument.
  void registerClassForCellReuseIdentifier(CellFactory factory, const std::string& identifier);
  // Cell needs a constructor that takes a number and the identifier; 0 is passed for the number.
  template <class Cell> void registerClass(const std::string& identifier) {
    registerClassForCellReuseIdentifier([](const std::string& id) { return std::make_shared<Cell>(0, id); },
                                        identifier);
  }
  void registerClassForHeaderFooterViewReuseIdentifier(HeaderFooterFactory factory, const std::string& identifier);
  // A cell waiting for reuse, else a new one from the registered class; null when nothing is registered.
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
  // As above, but raises NSInternalInconsistencyException when the identifier is not registered.
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifierForIndexPath(const std::string& identifier,
                                                                                 const NSIndexPath& ip);
  std::shared_ptr<UITableViewHeaderFooterView>
  dequeueReusableHeaderFooterViewWithIdentifier(const std::string& identifier);

  double rowHeight() const { return rowHeight_; }
  // Takes effect when the geometry is next computed, and only where the delegate keeps the default
  // height method.
  void setRowHeight(double h) { rowHeight_ = h; }
  double estimatedRowHeight() const { return estimatedRowHeight_; }
  void setEstimatedRowHeight(double h) { estimatedRowHeight_ = h; }
  double sectionHeaderHeight() const { return sectionHeaderHeight_; }
  // A value of 0 or more applies to every section under the default delegate method; a negative
  // one goes by title and style.
  void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; }
  double sectionFooterHeight() const { return sectionFooterHeight_; }
  void setSectionFooterHeight(double h) { sectionFooterHeight_ = h; }
  const std::shared_ptr<UIView>& tableHeaderView() const { return tableHeaderView_; }
  void setTableHeaderView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& tableFooterView() const { return tableFooterView_; }
  void setTableFooterView(std::shared_ptr<UIView> v);
  bool cellLayoutMarginsFollowReadableWidth() const { return followReadableWidth_; }
  void setCellLayoutMarginsFollowReadableWidth(bool f) { followReadableWidth_ = f; }
  long separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(long s) { separatorStyle_ = s; }
  bool isEditing() const { return editing_; }
  // While true, a tap can select a row even if selection is turned off.
  void setEditing(bool e) { editing_ = e; }
  void setEditingAnimated(bool e, bool animated) {
    (void)animated;
    editing_ = e;
  }

  // Counts as last loaded from the data source.
  long numberOfSections() const { return static_cast<long>(counts_.size()); }
  // Loads the table first if needed, which numberOfSections does not do. A section out of range
  // has 0 rows.
  long numberOfRowsInSection(long section) const;
  // Reads the counts again, recycles every cell and asks for new ones for the rows in view.
  void reloadData();
  void reloadSections(const NSIndexSet& sections, UITableViewRowAnimation a);

  // Batch updates: changes between begin and end (or inside the block) are checked against the
  // new counts together. Outside a batch each call is its own update.
  void beginUpdates();
  // Needs a matching beginUpdates. Raises an exception if the collected changes do not fit the
  // data source's new counts.
  void endUpdates();
  // The block and the completion may both be empty. An exception from the block is passed on after
  // the collected changes are dropped.
  void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion);
  void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& ips, UITableViewRowAnimation a);
  void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& ips, UITableViewRowAnimation a);
  void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& ips, UITableViewRowAnimation a);
  void moveRowAtIndexPath(const NSIndexPath& from, const NSIndexPath& to);
  void insertSections(const NSIndexSet& sections, UITableViewRowAnimation a);
  void deleteSections(const NSIndexSet& sections, UITableViewRowAnimation a);

  // Visible cells, geometry.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& ip) const;
  std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
  std::vector<NSIndexPath> indexPathsForVisibleRows() const;
  std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell) const;
  // No value over headers, footers or empty space.
  std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint p) const;
  CGRect rectForRowAtIndexPath(const NSIndexPath& ip) const;
  CGRect rectForSection(long section) const;
  CGRect rectForHeaderInSection(long section) const;
  // Raises NSRangeException for a row the table does not have.
  void scrollToRowAtIndexPath(const NSIndexPath& ip, UITableViewScrollPosition pos, bool animated);
  // The header and footer views the delegate gave for visible sections.
  std::shared_ptr<UIView> headerViewForSection(long section) const;
  std::shared_ptr<UIView> footerViewForSection(long section) const;
  std::optional<std::string> titleForHeaderInSection(long section);

  // Selection without delegate calls (as the platform's programmatic forms).
  void selectRowAtIndexPath(const std::optional<NSIndexPath>& ip, bool animated, UITableViewScrollPosition pos);
  // Changes the cell too if the row is on show, without asking or telling the delegate.
  void deselectRowAtIndexPath(const NSIndexPath& ip, bool animated);
  std::optional<NSIndexPath> indexPathForSelectedRow() const;
  std::vector<NSIndexPath> indexPathsForSelectedRows() const;
  // What a user's tap on a row does: highlight, will-select, deselect of the previous row in
  // single selection, select, did-select (with the delegate's answers). Returns whether it selected.
  bool tapRowByUser(const NSIndexPath& ip);
  // What a user's swipe-to-delete does: when the data source lets the row be edited and the
  // delegate's editing style is delete, the data source is told to commit the deletion.
  bool swipeToDeleteRowByUser(const NSIndexPath& ip);

  void layoutSubviews() override;
  void didMoveToWindow() override;

  // Counters for tests of reuse: cells made by factories, cells handed out again.
  int cellsCreated() const { return cells_.createdCount(); }
  int cellsReused() const { return cells_.reusedCount(); }

 protected:
  void didScroll() override;

 private:
  struct Geometry;
  void loadCountsIfNeeded();
  void computeGeometry();
  // True gives up every cell and section view first; false keeps those still in use.
  void updateVisibleCells(bool refreshAll);
  void applyUpdate(UIListUpdate& u);
  void edit(const std::function<void(UIListUpdate&)>& change);
  void enqueue(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& ip);
  std::shared_ptr<UITableViewCell> makeCell(const NSIndexPath& ip);
  // Reads without storing, so the old counts stay available for comparison.
  std::vector<long> countsFromDataSource();
  void removeSectionViews();
  UIListUpdate& pending();

  UITableViewStyle style_;
  std::weak_ptr<UITableViewDataSource> dataSource_;
  // The scroll view holds the same object separately, so change it only through setDelegate, which
  // sets both.
  std::weak_ptr<UITableViewDelegate> tableDelegate_;
  // Cells off the screen, waiting under their reuse identifier, together with the factories that
  // make new ones.
  UIReuseQueue<UITableViewCell, std::string> cells_;
  UIReuseQueue<UITableViewHeaderFooterView, std::string> headerFooterViews_;
  // The cells on show by index path, and the selection, which also covers rows out of view.
  UIListCells<UITableViewCell> content_;
  // Keyed by section number, so they must be cleared whenever sections may have been renumbered.
  std::map<long, std::shared_ptr<UIView>> headers_, footers_;
  // Rows per section as last accepted; its length is the number of sections.
  std::vector<long> counts_;
  // Set at the start of the first reload and true from then on; until then scrolling and batch
  // edits have no layout to update.
  bool loaded_ = false;
  // Never null after construction, and empty until the first load.
  std::unique_ptr<Geometry> geometry_;
  // Number of open beginUpdates calls; the pending changes are applied when it returns to 0.
  int batchDepth_ = 0;
  // Null unless the open batch has collected a change.
  std::unique_ptr<UIListUpdate> update_;
  double rowHeight_ = UITableViewAutomaticDimension;
  double estimatedRowHeight_ = UITableViewAutomaticDimension;
  double sectionHeaderHeight_ = UITableViewAutomaticDimension;
  double sectionFooterHeight_ = UITableViewAutomaticDimension;
  std::shared_ptr<UIView> tableHeaderView_, tableFooterView_;
  bool followReadableWidth_ = true, editing_ = false;
  long separatorStyle_ = 1;
};
