// Index-path checks and element look-ups on a collection view.
#include "app/browser/picker/UICollectionView+PKAssetsPicker.h"
#include "platform/uikit/UICollectionView.h"

// Filters index paths against a collection view's current counts and lists the paths its layout
// yields for a rectangle. The filter runs each path through the validity check, keeping
// duplicates.
bool indexPathIsValid(const UICollectionView& collectionView, const NSIndexPath& indexPath) {
  if (indexPath.section() < 0 || indexPath.item() < 0) return false;
  // The section test comes first, so an out-of-range section never reaches the item count. With 2
  // sections, section 2 fails at 2 < 2.
  return indexPath.section() < collectionView.numberOfSections() &&
         indexPath.item() < collectionView.numberOfItemsInSection(indexPath.section());
}

std::vector<NSIndexPath> validIndexPathsForIndexPaths(const UICollectionView& collectionView,
                                                      const std::vector<NSIndexPath>& indexPaths) {
  std::vector<NSIndexPath> out;
  for (const auto& ip : indexPaths) {
    if (indexPathIsValid(collectionView, ip)) out.push_back(ip);
  }
  return out;
}

std::vector<NSIndexPath> pkassetsPickerIndexPathsForElementsInRect(const UICollectionView& collectionView,
                                                                   CGRect rect) {
  std::vector<NSIndexPath> out;
  const auto& layout = collectionView.collectionViewLayout();
  if (!layout) return out;
  // The layout is prepared before the query, which reads its attributes.
  layout->prepareIfNeeded();
  for (const auto& attributes : layout->layoutAttributesForElementsInRect(rect)) out.push_back(attributes->indexPath);
  return out;
}
