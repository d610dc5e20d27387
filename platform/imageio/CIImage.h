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
  // nullptr when the data is no readable image. Pixels are decoded when the image is rendered (a
  // JPEG's when it is made).
  static std::shared_ptr<CIImage> imageWithData(const Data& data);
  // The same from a source that has already read the file (nullptr for no image at index): the
  // bytes and properties are the source's, not read again. A JPEG's pixels are decoded at once,
  // while a worker reads its metadata (CGImageSource).
  static std::shared_ptr<CIImage> imageWithCGImageSource(const std::shared_ptr<const CGImageSource>& source,
                                                         size_t index);
  static std::shared_ptr<CIImage> imageWithCGImage(CGImageRef image);

  // The properties of the image file (empty for an image made from pixels).
  const Value::Dictionary& properties() const { return properties_; }
  // Origin at zero; width and height swap under the orientations 5 to 8.
  CGRect extent() const;

  // The image turned so that pixels stored with that EXIF orientation (1 to 8) show upright.
  // Other values leave the image as it is.
  std::shared_ptr<CIImage> imageByApplyingOrientation(int orientation) const;

  // The upright pixels, or nullptr when they cannot be decoded (reason in *reason).
  CGImageRef render(std::string* reason = nullptr) const;

 private:
  CIImage() = default;
  struct PendingDecode;
  std::shared_ptr<const Data> data_;
  // A JPEG's pixels decoded when the image was made, taken by the first rendering; later ones decode
  // again, so that no image holds its pixels beyond the rendering that asked for them.
  std::shared_ptr<PendingDecode> pending_;
  std::string type_;
  CGImageRef pixels_;  // for images made from pixels
  Value::Dictionary properties_;
  size_t width_ = 0, height_ = 0;  // stored (unturned) size
  std::vector<int> orientations_;  // applied in order
};

// Bakes one EXIF orientation into pixels.
CGImageRef CGImageApplyingOrientation(const CGImageRef& image, int orientation);
