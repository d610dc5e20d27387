// Index sets to index paths.
#include <algorithm>

#include "app/browser/picker/NSIndexSet+PKAssetsPicker.h"

// Sorts a copy of the indexes and drops repeats before building the paths, so {3, 1, 3} in section
// 0 gives items 1 and 3, and empty input an empty list.
std::vector<NSIndexPath> pkassetsPickerIndexPathsFromIndexesWithSection(const std::vector<size_t>& indexes,
                                                                        long section) {
  std::vector<size_t> sorted = indexes;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<NSIndexPath> out;
  out.reserve(sorted.size());
  for (size_t i : sorted) out.push_back(NSIndexPath::indexPathForItem(static_cast<long>(i), section));
  return out;
}
