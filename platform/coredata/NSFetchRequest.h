// What to fetch from a context: entity, predicate, ordering, limit and batching.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/NSPredicate.h"
#include "platform/coredata/NSSortDescriptor.h"

class NSFetchRequest {
 public:
  explicit NSFetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
  static std::shared_ptr<NSFetchRequest> fetchRequestWithEntityName(std::string entityName) {
    return std::make_shared<NSFetchRequest>(std::move(entityName));
  }

  const std::string& entityName() const { return entityName_; }
  const std::shared_ptr<NSPredicate>& predicate() const { return predicate_; }
  void setPredicate(std::shared_ptr<NSPredicate> predicate) { predicate_ = std::move(predicate); }
  const std::vector<NSSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
  void setSortDescriptors(std::vector<NSSortDescriptor> descriptors) { sortDescriptors_ = std::move(descriptors); }
  // 0: no limit.
  size_t fetchLimit() const { return fetchLimit_; }
  void setFetchLimit(size_t limit) { fetchLimit_ = limit; }
  // Kept for callers that tune it; the store streams its rows, so it changes no result.
  size_t fetchBatchSize() const { return fetchBatchSize_; }
  void setFetchBatchSize(size_t size) { fetchBatchSize_ = size; }
  // With NO, unsaved inserts, deletes and edits of the context are not taken into account.
  bool includesPendingChanges() const { return includesPendingChanges_; }
  void setIncludesPendingChanges(bool include) { includesPendingChanges_ = include; }

 private:
  std::string entityName_;
  std::shared_ptr<NSPredicate> predicate_;
  std::vector<NSSortDescriptor> sortDescriptors_;
  size_t fetchLimit_ = 0;
  size_t fetchBatchSize_ = 0;
  bool includesPendingChanges_ = true;
};
