// Collection layouts: the attributes of cells and supplementary views, the base layout and the
// flow layout (lines of items with spacing, section insets, header and footer sizes).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/NSIndexPath.h"

// Defines what a layout tells its collection view: a content size and a set of attributes giving
// the place of each cell and supplementary view. The base class handles attachment and
// invalidation and describes an empty layout, and the flow layout fills in the geometry. Changing
// a metric only marks the layout as stale, and the next prepareIfNeeded rebuilds the cached
// attributes that the queries return.
class UICollectionView;

inline constexpr const char* UICollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline constexpr const char* UICollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

using UICollectionElementCategory = long;
inline constexpr UICollectionElementCategory UICollectionElementCategoryCell = 0;
inline constexpr UICollectionElementCategory UICollectionElementCategorySupplementaryView = 1;

class UICollectionViewLayoutAttributes {
 public:
  // For headers and footers of the flow layout this is the section with item 0, so the kind is
  // needed to tell them apart.
  NSIndexPath indexPath;
  UICollectionElementCategory representedElementCategory = UICollectionElementCategoryCell;
  std::string representedElementKind;  // empty for cells
  // In content coordinates: the flow layout measures y from the top of the first section, not from
  // the visible area.
  CGRect frame;
  double alpha = 1;
  long zIndex = 0;
  bool hidden = false;
  CGSize size() const { return frame.size; }
  // Derived from the frame on each call, so it cannot drift from it.
  CGPoint center() const { return {CGRectGetMidX(frame), CGRectGetMidY(frame)}; }
};

class UICollectionViewLayout {
 public:
  using Attributes = std::shared_ptr<UICollectionViewLayoutAttributes>;
  virtual ~UICollectionViewLayout() = default;

  // Unretained: the collection view using this layout.
  UICollectionView* collectionView() const { return collectionView_; }
  // Frames prepared for one view depend on its width, counts and delegate, so attaching to another
  // view, or to null, discards them.
  void setCollectionView(UICollectionView* cv) {
    collectionView_ = cv;
    invalidateLayout();
  }
  virtual void prepareLayout() {}
  virtual CGSize collectionViewContentSize() const { return {}; }
  virtual std::vector<Attributes> layoutAttributesForElementsInRect(CGRect rect) const {
    (void)rect;
    return {};
  }
  // Null means the layout has no such item, and callers have to check for it.
  virtual Attributes layoutAttributesForItemAtIndexPath(const NSIndexPath& ip) const {
    (void)ip;
    return nullptr;
  }
  virtual Attributes layoutAttributesForSupplementaryViewOfKind(const std::string& kind, const NSIndexPath& ip) const {
    (void)kind;
    (void)ip;
    return nullptr;
  }
  // Only sets a flag, so changing several metrics in a row costs a single preparation. An override
  // must call this one, because valid_ is private and the layout would otherwise keep its stale
  // frames.
  virtual void invalidateLayout() { valid_ = false; }
  virtual bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds) const {
    (void)newBounds;
    return false;
  }
  // Runs prepareLayout when the layout was invalidated.
  void prepareIfNeeded();

 private:
  // A bare pointer, so whoever attaches a view must detach it before the view is destroyed.
  UICollectionView* collectionView_ = nullptr;
  bool valid_ = false;
};

using UICollectionViewScrollDirection = long;
inline constexpr UICollectionViewScrollDirection UICollectionViewScrollDirectionVertical = 0;
inline constexpr UICollectionViewScrollDirection UICollectionViewScrollDirectionHorizontal = 1;

class UICollectionViewFlowLayout : public UICollectionViewLayout {
 public:
  CGSize itemSize() const { return itemSize_; }
  void setItemSize(CGSize s) {
    itemSize_ = s;
    invalidateLayout();
  }
  CGSize estimatedItemSize() const { return estimatedItemSize_; }
  void setEstimatedItemSize(CGSize s) { estimatedItemSize_ = s; }
  double minimumInteritemSpacing() const { return interitem_; }
  void setMinimumInteritemSpacing(double s) {
    interitem_ = s;
    invalidateLayout();
  }
  double minimumLineSpacing() const { return line_; }
  void setMinimumLineSpacing(double s) {
    line_ = s;
    invalidateLayout();
  }
  UIEdgeInsets sectionInset() const { return sectionInset_; }
  void setSectionInset(UIEdgeInsets i) {
    sectionInset_ = i;
    invalidateLayout();
  }
  CGSize headerReferenceSize() const { return headerSize_; }
  void setHeaderReferenceSize(CGSize s) {
    headerSize_ = s;
    invalidateLayout();
  }
  CGSize footerReferenceSize() const { return footerSize_; }
  void setFooterReferenceSize(CGSize s) {
    footerSize_ = s;
    invalidateLayout();
  }
  UICollectionViewScrollDirection scrollDirection() const { return direction_; }
  void setScrollDirection(UICollectionViewScrollDirection d) {
    direction_ = d;
    invalidateLayout();
  }

  // Rebuilds all the caches below. The const queries that follow never prepare on their own, so
  // after a change they return old results until prepareIfNeeded has run.
  void prepareLayout() override;
  CGSize collectionViewContentSize() const override { return contentSize_; }
  std::vector<Attributes> layoutAttributesForElementsInRect(CGRect rect) const override;
  Attributes layoutAttributesForItemAtIndexPath(const NSIndexPath& ip) const override;
  Attributes layoutAttributesForSupplementaryViewOfKind(const std::string& kind, const NSIndexPath& ip) const override;
  bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds) const override;

 private:
  CGSize itemSize_{50, 50}, estimatedItemSize_;
  // The item gap is a minimum that full lines stretch to fill the width, while the line gap is
  // applied exactly as given.
  double interitem_ = 10, line_ = 10;
  UIEdgeInsets sectionInset_;
  // Only the heights matter to the layout; a section whose height here is 0, and whose delegate
  // gives none, gets no such view.
  CGSize headerSize_, footerSize_;
  UICollectionViewScrollDirection direction_ = UICollectionViewScrollDirectionVertical;
  CGSize contentSize_;
  // Starts at a value no normal width equals, so before the first preparation a bounds change asks
  // for a layout.
  double preparedWidth_ = -1;
  // Shares its attribute objects with the two maps below, so changing one through a query result
  // changes it everywhere.
  std::vector<Attributes> all_;  // in order: per section header, items, footer
  std::map<NSIndexPath, Attributes> items_;
  std::map<std::pair<std::string, NSIndexPath>, Attributes> supplementary_;
};
