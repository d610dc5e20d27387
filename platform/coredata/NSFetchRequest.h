// What to fetch from a context: entity, predicate, ordering, limit and batching.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/coredata/NSFetchCriteria.h"

class NSFetchRequest : public NSFetchCriteria {
 public:
  explicit NSFetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
  static std::shared_ptr<NSFetchRequest> fetchRequestWithEntityName(std::string entityName) {
    return std::make_shared<NSFetchRequest>(std::move(entityName));
  }

  const std::string& entityName() const { return entityName_; }
  // Kept for callers that tune it; the store streams its rows, so it changes no result.
  size_t fetchBatchSize() const { return fetchBatchSize_; }
  void setFetchBatchSize(size_t size) { fetchBatchSize_ = size; }
  // With NO, unsaved inserts, deletes and edits of the context are not taken into account.
  bool includesPendingChanges() const { return includesPendingChanges_; }
  void setIncludesPendingChanges(bool include) { includesPendingChanges_ = include; }

 private:
  std::string entityName_;
  size_t fetchBatchSize_ = 0;
  bool includesPendingChanges_ = true;
};
