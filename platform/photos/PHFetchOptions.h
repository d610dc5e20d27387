// Options of a fetch: filter, order, limit and which assets count.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/coredata/NSPredicate.h"
#include "platform/coredata/NSSortDescriptor.h"

class PHFetchOptions {
 public:
  static std::shared_ptr<PHFetchOptions> make() { return std::make_shared<PHFetchOptions>(); }

  // Comparisons of one key (for assets: "mediaType", "mediaSubtypes", "favorite", "hidden",
  // "localIdentifier", "filename", "pixelWidth", "pixelHeight", "duration"; for albums:
  // "localizedTitle", "title", "localIdentifier", "estimatedAssetCount").
  const std::shared_ptr<NSPredicate>& predicate() const { return predicate_; }
  void setPredicate(std::shared_ptr<NSPredicate> predicate) { predicate_ = std::move(predicate); }
  // Keys as for the predicate plus "creationDate", "modificationDate" and "startDate".
  const std::vector<NSSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
  void setSortDescriptors(std::vector<NSSortDescriptor> descriptors) { sortDescriptors_ = std::move(descriptors); }
  // 0: no limit.
  size_t fetchLimit() const { return fetchLimit_; }
  void setFetchLimit(size_t limit) { fetchLimit_ = limit; }
  bool includeHiddenAssets() const { return includeHiddenAssets_; }
  void setIncludeHiddenAssets(bool include) { includeHiddenAssets_ = include; }
  bool includeAllBurstAssets() const { return includeAllBurstAssets_; }
  void setIncludeAllBurstAssets(bool include) { includeAllBurstAssets_ = include; }
  bool wantsIncrementalChangeDetails() const { return wantsIncrementalChangeDetails_; }
  void setWantsIncrementalChangeDetails(bool wants) { wantsIncrementalChangeDetails_ = wants; }

 private:
  std::shared_ptr<NSPredicate> predicate_;
  std::vector<NSSortDescriptor> sortDescriptors_;
  size_t fetchLimit_ = 0;
  bool includeHiddenAssets_ = false;
  bool includeAllBurstAssets_ = false;
  bool wantsIncrementalChangeDetails_ = true;
};
