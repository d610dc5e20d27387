// What a fetch keeps and in which order: a predicate, sort descriptors and a limit, as fetch
// requests of a context and fetch options of the photo library both take them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/coredata/NSPredicate.h"
#include "platform/coredata/NSSortDescriptor.h"

class NSFetchCriteria {
 public:
  const std::shared_ptr<NSPredicate>& predicate() const { return predicate_; }
  void setPredicate(std::shared_ptr<NSPredicate> predicate) { predicate_ = std::move(predicate); }
  const std::vector<NSSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
  void setSortDescriptors(std::vector<NSSortDescriptor> descriptors) { sortDescriptors_ = std::move(descriptors); }
  // 0: no limit.
  size_t fetchLimit() const { return fetchLimit_; }
  void setFetchLimit(size_t limit) { fetchLimit_ = limit; }

 protected:
  ~NSFetchCriteria() = default;

 private:
  std::shared_ptr<NSPredicate> predicate_;
  std::vector<NSSortDescriptor> sortDescriptors_;
  size_t fetchLimit_ = 0;
};
