// An ordered, immutable list of fetched library objects that knows how to fetch itself again.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PhotosTypes.h"

template <class T> class PHFetchResult {
 public:
  using Objects = std::vector<std::shared_ptr<T>>;
  using Refetch = std::function<Objects()>;

  PHFetchResult(Objects objects, Refetch refetch, bool wantsIncrementalChangeDetails = true)
      : objects_(std::move(objects)), refetch_(std::move(refetch)), incremental_(wantsIncrementalChangeDetails) {}

  size_t count() const { return objects_.size(); }
  // Throws NSRangeException for an index past the end, as the platform does.
  std::shared_ptr<T> objectAtIndex(size_t index) const {
    if (index >= objects_.size()) Exception::raise("NSRangeException", "index beyond the fetch result's bounds");
    return objects_[index];
  }
  std::shared_ptr<T> operator[](size_t index) const { return objectAtIndex(index); }
  std::shared_ptr<T> firstObject() const { return objects_.empty() ? nullptr : objects_.front(); }
  std::shared_ptr<T> lastObject() const { return objects_.empty() ? nullptr : objects_.back(); }
  // PHNotFound when the object is not in the result; objects match by local identifier.
  size_t indexOfObject(const PHObject& object) const {
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i]->localIdentifier() == object.localIdentifier()) return i;
    }
    return PHNotFound;
  }
  bool containsObject(const PHObject& object) const { return indexOfObject(object) != PHNotFound; }
  size_t countOfAssetsWithMediaType(PHAssetMediaType mediaType) const requires requires(const T& t) { t.mediaType(); }
  {
    size_t n = 0;
    for (const auto& o : objects_) n += o->mediaType() == mediaType ? 1 : 0;
    return n;
  }
  // Visits the objects in order; the block sets *stop to end early.
  void enumerateObjectsUsingBlock(const std::function<void(const std::shared_ptr<T>&, size_t, bool*)>& block) const {
    bool stop = false;
    for (size_t i = 0; i < objects_.size() && !stop; ++i) block(objects_[i], i, &stop);
  }
  // A copy, so that `for (auto& a : PHAsset::fetch...(...)->objects())` stays valid after the
  // temporary result is gone.
  Objects objects() const { return objects_; }

  // The same fetch, run against the library as it is now.
  Objects fetchAgain() const { return refetch_ ? refetch_() : objects_; }
  const Refetch& refetch() const { return refetch_; }
  bool wantsIncrementalChangeDetails() const { return incremental_; }

 private:
  Objects objects_;
  Refetch refetch_;
  bool incremental_;
};

template <class T> using PHFetchResultRef = std::shared_ptr<PHFetchResult<T>>;
