// One saved change of the photo library, as its observers see it.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/photos/PHFetchResultChangeDetails.h"

class PHChange {
 public:
  explicit PHChange(std::set<std::string> changedIdentifiers) : changed_(std::move(changedIdentifiers)) {}

  // How the fetch result reads now; nullptr when the change does not touch it.
  template <class T>
  std::shared_ptr<PHFetchResultChangeDetails<T>>
  changeDetailsForFetchResult(const PHFetchResultRef<T>& fetchResult) const {
    return PHFetchResultChangeDetails<T>::compute(fetchResult, changed_);
  }
  // The assets and albums that the change made, changed or removed.
  const std::set<std::string>& changedIdentifiers() const { return changed_; }

 private:
  std::set<std::string> changed_;
};
