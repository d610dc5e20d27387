// Objects told about every saved change of the photo library.
#pragma once

#include <memory>

class PHChange;

class PHPhotoLibraryChangeObserver {
 public:
  virtual ~PHPhotoLibraryChangeObserver() = default;
  // Called on a thread of the library's choosing, never while a change block runs.
  virtual void photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) = 0;
};
