// Core Image's image (the platform's CIImage): an image read from data with its properties and extent,
// turned by EXIF orientations, and rendered to pixels by CIContext.
#pragma once

#include <memory>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/CGImage.h"

class CGImageSource;

class CIImage {
 public:
  // nullptr when the data is no readable image. Pixels are decoded when the image is rendered.
  static std::shared_ptr<CIImage> imageWithData(const Data& data);
  // The same from a source that has already read the file (nullptr for no image at index): the
  // bytes and properties are the source's, not read again. Its properties are not waited for until
  // they are asked for: a JPEG's metadata may still be read by a worker (CGImageSource) while its
  // pixels are rendered.
  static std::shared_ptr<CIImage> imageWithCGImageSource(const std::shared_ptr<const CGImageSource>& source,
                                                         size_t index);
  static std::shared_ptr<CIImage> imageWithCGImage(CGImageRef image);

  // The properties of the image file (empty for an image made from pixels).
  const Value::Dictionary& properties() const;
  // Origin at zero; width and height swap under the orientations 5 to 8.
  CGRect extent() const;

  // The image turned so that pixels stored with that EXIF orientation (1 to 8) show upright.
  // Other values leave the image as it is.
  std::shared_ptr<CIImage> imageByApplyingOrientation(int orientation) const;

  // The upright pixels, or nullptr when they cannot be decoded (reason in *reason).
  CGImageRef render(std::string* reason = nullptr) const;

 private:
  CIImage() = default;
  std::shared_ptr<const CGImageSource> source_;  // whose properties these are, for an image read from a file
  std::shared_ptr<const Data> data_;
  std::string type_;
  CGImageRef pixels_;              // for images made from pixels
  size_t width_ = 0, height_ = 0;  // stored (unturned) size
  std::vector<int> orientations_;  // applied in order
};

// Bakes one EXIF orientation into pixels.
CGImageRef CGImageApplyingOrientation(const CGImageRef& image, int orientation);
