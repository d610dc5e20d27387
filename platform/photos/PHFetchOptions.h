// Options of a fetch: filter, order, limit and which assets count.
#pragma once

#include <memory>

#include "platform/coredata/NSFetchCriteria.h"

// The predicate compares one key (for assets: "mediaType", "mediaSubtypes", "favorite", "hidden",
// "localIdentifier", "filename", "pixelWidth", "pixelHeight", "duration"; for albums:
// "localizedTitle", "title", "localIdentifier", "estimatedAssetCount"); the sort descriptors take
// the same keys plus "creationDate", "modificationDate" and "startDate".
class PHFetchOptions : public NSFetchCriteria {
 public:
  static std::shared_ptr<PHFetchOptions> make() { return std::make_shared<PHFetchOptions>(); }

  bool includeHiddenAssets() const { return includeHiddenAssets_; }
  void setIncludeHiddenAssets(bool include) { includeHiddenAssets_ = include; }
  bool includeAllBurstAssets() const { return includeAllBurstAssets_; }
  void setIncludeAllBurstAssets(bool include) { includeAllBurstAssets_ = include; }
  bool wantsIncrementalChangeDetails() const { return wantsIncrementalChangeDetails_; }
  void setWantsIncrementalChangeDetails(bool wants) { wantsIncrementalChangeDetails_ = wants; }

 private:
  bool includeHiddenAssets_ = false;
  bool includeAllBurstAssets_ = false;
  bool wantsIncrementalChangeDetails_ = true;
};
