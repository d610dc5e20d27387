// How one fetch result differs after a saved change: removed, inserted, changed and moved objects.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/photos/PHFetchResult.h"

template <class T> class PHFetchResultChangeDetails {
 public:
  using Objects = typename PHFetchResult<T>::Objects;

  // nullptr when the change leaves the result as it was.
  static std::shared_ptr<PHFetchResultChangeDetails> compute(const PHFetchResultRef<T>& before,
                                                             const std::set<std::string>& changedIdentifiers) {
    if (!before) return nullptr;
    auto details = std::make_shared<PHFetchResultChangeDetails>();
    details->before_ = before;
    details->after_ = std::make_shared<PHFetchResult<T>>(before->fetchAgain(), before->refetch(),
                                                         before->wantsIncrementalChangeDetails());
    const Objects& old = before->objects();
    const Objects& now = details->after_->objects();
    std::unordered_map<std::string, size_t> oldIndex, newIndex;
    for (size_t i = 0; i < old.size(); ++i) oldIndex.emplace(old[i]->localIdentifier(), i);
    for (size_t i = 0; i < now.size(); ++i) newIndex.emplace(now[i]->localIdentifier(), i);
    std::vector<size_t> commonOld, commonNew;
    for (size_t i = 0; i < old.size(); ++i) {
      if (!newIndex.count(old[i]->localIdentifier())) {
        details->removedIndexes_.push_back(i);
        details->removedObjects_.push_back(old[i]);
      } else {
        commonOld.push_back(i);
      }
    }
    for (size_t i = 0; i < now.size(); ++i) {
      const std::string& id = now[i]->localIdentifier();
      if (!oldIndex.count(id)) {
        details->insertedIndexes_.push_back(i);
        details->insertedObjects_.push_back(now[i]);
        continue;
      }
      commonNew.push_back(i);
      if (changedIdentifiers.count(id)) {
        details->changedIndexes_.push_back(i);
        details->changedObjects_.push_back(now[i]);
      }
    }
    // Objects kept by both: listed in old order, a differing identifier at a rank is a move.
    for (size_t rank = 0; rank < commonOld.size() && rank < commonNew.size(); ++rank) {
      const std::string& wasHere = old[commonOld[rank]]->localIdentifier();
      const std::string& isHere = now[commonNew[rank]]->localIdentifier();
      if (wasHere != isHere) details->moves_.push_back({oldIndex[isHere], commonNew[rank]});
    }
    if (details->removedIndexes_.empty() && details->insertedIndexes_.empty() && details->changedIndexes_.empty() &&
        details->moves_.empty()) {
      return nullptr;
    }
    details->incremental_ = before->wantsIncrementalChangeDetails();
    return details;
  }

  PHFetchResultRef<T> fetchResultBeforeChanges() const { return before_; }
  PHFetchResultRef<T> fetchResultAfterChanges() const { return after_; }
  // False when the caller asked for no incremental details; then only the results are meaningful.
  bool hasIncrementalChanges() const { return incremental_; }
  // Indexes into the result before the change.
  const std::vector<size_t>& removedIndexes() const { return removedIndexes_; }
  const Objects& removedObjects() const { return removedObjects_; }
  // Indexes into the result after the change.
  const std::vector<size_t>& insertedIndexes() const { return insertedIndexes_; }
  const Objects& insertedObjects() const { return insertedObjects_; }
  const std::vector<size_t>& changedIndexes() const { return changedIndexes_; }
  const Objects& changedObjects() const { return changedObjects_; }
  bool hasMoves() const { return !moves_.empty(); }
  // (from index before the change, to index after it) for each moved object.
  void enumerateMovesWithBlock(const std::function<void(size_t fromIndex, size_t toIndex)>& block) const {
    for (const auto& m : moves_) block(m.first, m.second);
  }

 private:
  PHFetchResultRef<T> before_;
  PHFetchResultRef<T> after_;
  bool incremental_ = true;
  std::vector<size_t> removedIndexes_, insertedIndexes_, changedIndexes_;
  Objects removedObjects_, insertedObjects_, changedObjects_;
  std::vector<std::pair<size_t, size_t>> moves_;
};
