// Index sets of photo-library change details turned into collection-view index paths.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/uikit/NSIndexPath.h"

// One index path (item = index, the given section) per index, ascending.
std::vector<NSIndexPath> pkassetsPickerIndexPathsFromIndexesWithSection(const std::vector<size_t>& indexes,
                                                                        long section);
