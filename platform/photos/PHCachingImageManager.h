// An image manager that prepares images ahead of their requests for a list of assets.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/photos/PHImageManager.h"

class PHCachingImageManager : public PHImageManager {
 public:
  // Images are made from the files on request, so caching only records which assets are warm.
  void startCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                   PHImageContentMode contentMode,
                                   const std::shared_ptr<PHImageRequestOptions>& options);
  void stopCachingImagesForAssets(const std::vector<std::shared_ptr<PHAsset>>& assets, CGSize targetSize,
                                  PHImageContentMode contentMode,
                                  const std::shared_ptr<PHImageRequestOptions>& options);
  void stopCachingImagesForAllAssets();
  bool allowsCachingHighQualityImages() const { return allowsCachingHighQualityImages_; }
  void setAllowsCachingHighQualityImages(bool allows) { allowsCachingHighQualityImages_ = allows; }
  size_t cachedAssetCount() const;

 private:
  static std::string cacheKey(const std::string& identifier, CGSize size, PHImageContentMode mode);
  mutable std::mutex mutex_;
  std::multiset<std::string> cached_;
  bool allowsCachingHighQualityImages_ = true;
};
