// The flow layout: lines of items, spread across the width; header, items, footer per section.
#include <algorithm>
#include <cmath>

#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIScreen.h"

// Computes the geometry of a flow layout in one pass and then answers queries from the stored
// result. Preparation walks the sections from top to bottom with a running y, breaking items into
// lines and recording a frame for each header, item and footer. The queries only read those
// caches, so preparation must come first and must be repeated after an invalidation.
void UICollectionViewLayout::prepareIfNeeded() {
  if (valid_) return;
  // Set before the call, so that a request coming back here during preparation returns at once
  // instead of recursing. An invalidation raised meanwhile also survives and leads to another pass
  // later.
  valid_ = true;
  prepareLayout();
}

void UICollectionViewFlowLayout::prepareLayout() {
  all_.clear();
  items_.clear();
  supplementary_.clear();
  contentSize_ = {};
  UICollectionView* cv = collectionView();
  // A detached layout ends up empty, with the caches already cleared above.
  if (!cv) return;
  double width = cv->bounds().size.width;
  if (width <= 0) width = UIScreen::mainScreen()->bounds().size.width;
  // Records the view's real width, not the fallback. Prepared at width 0 on a 320-wide screen, it
  // stores 0, so a later width of 320 counts as a change.
  preparedWidth_ = cv->bounds().size.width;
  // Null when there is no delegate or it does not adopt the flow interface; the layout's own
  // metrics then apply throughout.
  auto* flow = dynamic_cast<UICollectionViewDelegateFlowLayout*>(cv->collectionDelegate());
  double y = 0;
  for (long s = 0; s < cv->numberOfSections(); ++s) {
    UIEdgeInsets inset = sectionInset_;
    if (flow)
      if (auto i = flow->collectionViewLayoutInsetForSectionAtIndex(cv, this, s)) inset = *i;
    CGSize header = headerSize_, footer = footerSize_;
    if (flow)
      if (auto h = flow->collectionViewLayoutReferenceSizeForHeaderInSection(cv, this, s)) header = *h;
    if (flow)
      if (auto f = flow->collectionViewLayoutReferenceSizeForFooterInSection(cv, this, s)) footer = *f;
    if (header.height > 0) {
      auto a = std::make_shared<UICollectionViewLayoutAttributes>();
      a->indexPath = {s, 0};
      a->representedElementCategory = UICollectionElementCategorySupplementaryView;
      a->representedElementKind = UICollectionElementKindSectionHeader;
      a->frame = {{0, y}, {width, header.height}};
      all_.push_back(a);
      supplementary_[{UICollectionElementKindSectionHeader, {s, 0}}] = a;
      y += header.height;
    }
    y += inset.top;
    double avail = width - inset.left - inset.right;
    long n = cv->numberOfItemsInSection(s);
    // Items flow left to right; each full line spreads its leftover space between its items.
    long i = 0;
    while (i < n) {
      std::vector<CGSize> lineSizes;
      double used = 0;
      long start = i;
      while (i < n) {
        CGSize sz = itemSize_;
        if (flow)
          if (auto z = flow->collectionViewLayoutSizeForItemAtIndexPath(cv, this, {s, i})) sz = *z;
        double need = lineSizes.empty() ? sz.width : used + interitem_ + sz.width;
        // The first item is accepted whatever its width, which guarantees that each line advances
        // i. With 320 available, 50-wide items and spacing 10, five items use 290 and a sixth
        // would need 350, so it wraps. The small tolerance keeps rounding errors from pushing out
        // an item that fits exactly.
        if (!lineSizes.empty() && need > avail + 1e-9) break;
        used = need;
        lineSizes.push_back(sz);
        ++i;
      }
      bool lastLine = i >= n;
      double spacing = interitem_;
      // Five 50-wide items in 320 get gaps of (320 - 250) / 4 = 17.5. The last line keeps the
      // minimum gap and stays left-aligned, and a line of one item is excluded because it would
      // divide by zero.
      if (!lastLine && lineSizes.size() > 1) {
        double widths = 0;
        for (auto& z : lineSizes) widths += z.width;
        spacing = (avail - widths) / static_cast<double>(lineSizes.size() - 1);
      }
      double lineHeight = 0;
      for (auto& z : lineSizes) lineHeight = std::max(lineHeight, z.height);
      double x = inset.left;
      for (size_t k = 0; k < lineSizes.size(); ++k) {
        auto a = std::make_shared<UICollectionViewLayoutAttributes>();
        a->indexPath = {s, start + static_cast<long>(k)};
        // Centres shorter items in the line: a height of 30 in a line of 50 starts 10 lower.
        a->frame = {{x, y + (lineHeight - lineSizes[k].height) / 2}, lineSizes[k]};
        all_.push_back(a);
        items_[a->indexPath] = a;
        x += lineSizes[k].width + spacing;
      }
      y += lineHeight;
      // The gap goes between lines only, so two 50-high lines with spacing 10 take 110.
      if (i < n) y += line_;
    }
    // Both insets count even for a section with no items.
    y += inset.bottom;
    if (footer.height > 0) {
      auto a = std::make_shared<UICollectionViewLayoutAttributes>();
      a->indexPath = {s, 0};
      a->representedElementCategory = UICollectionElementCategorySupplementaryView;
      a->representedElementKind = UICollectionElementKindSectionFooter;
      a->frame = {{0, y}, {width, footer.height}};
      all_.push_back(a);
      supplementary_[{UICollectionElementKindSectionFooter, {s, 0}}] = a;
      y += footer.height;
    }
  }
  contentSize_ = {width, y};
}

std::vector<UICollectionViewLayout::Attributes>
UICollectionViewFlowLayout::layoutAttributesForElementsInRect(CGRect rect) const {
  std::vector<Attributes> out;
  for (auto& a : all_)
    if (CGRectIntersectsRect(a->frame, rect)) out.push_back(a);
  return out;
}

UICollectionViewLayout::Attributes
UICollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(const NSIndexPath& ip) const {
  auto it = items_.find(ip);
  return it == items_.end() ? nullptr : it->second;
}

UICollectionViewLayout::Attributes
UICollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                       const NSIndexPath& ip) const {
  auto it = supplementary_.find({kind, ip});
  return it == supplementary_.end() ? nullptr : it->second;
}

bool UICollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(CGRect b) const {
  // Scrolling moves only the origin of the bounds, so it does not force a new layout; height
  // changes do not either.
  return b.size.width != preparedWidth_;
}
