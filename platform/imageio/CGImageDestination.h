// Image destinations (the platform's CGImageDestination): encode images with their properties into data.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageMetadata.h"

class CGImageDestination {
 public:
  // nullptr for a type this platform cannot write ("public.jpeg", "public.png", "public.tiff", and
  // "public.heic" where an HEVC encoder is installed),
  // for no data object, or for a count of 0.
  static std::shared_ptr<CGImageDestination> createWithData(std::shared_ptr<Data> data, const std::string& type,
                                                            size_t count, const Value::Dictionary* options = nullptr);
  static bool canWriteType(const std::string& type);
  // Whether every numeric property fits the type of the tag it is written to; finalize refuses
  // properties that do not (a value is never wrapped, cut or dropped). problem names the first misfit.
  // With the metadata of the source, only values that differ from what the source held count: an
  // untouched value is written back as it was.
  static bool propertiesFit(const Value::Dictionary& properties, std::string* problem = nullptr);
  static bool propertiesFit(const Value::Dictionary& properties, const CGImageMetadataRef& metadata,
                            std::string* problem);

  // Adds one image and the properties to write with it (top-level keys and {Exif}, {TIFF}, {GPS},
  // {IPTC}, {PNG}); pixel size, depth and colour model always follow the pixels.
  void addImage(CGImageRef image, const Value::Dictionary* properties);
  // The same, starting from every metadata block of the file metadata was read from: only the
  // properties that differ from what that file's source read change, everything else is kept.
  void addImageAndMetadata(CGImageRef image, CGImageMetadataRef metadata, const Value::Dictionary* properties);
  // Encodes into the data object; false, leaving it untouched, when an image is missing or cannot be encoded.
  bool finalize();

  const std::string& type() const { return type_; }
  const std::string& failureReason() const { return failure_; }
  // Whether finalize refused the properties (propertiesFit): the failure reason names the misfit.
  bool refusedProperties() const { return refusedProperties_; }

 private:
  CGImageDestination() = default;
  std::shared_ptr<Data> data_;
  std::string type_;
  size_t count_ = 0;
  Value::Dictionary options_;
  CGImageRef image_;
  Value::Dictionary properties_;
  CGImageMetadataRef metadata_;
  size_t added_ = 0;
  bool finalized_ = false;
  bool refusedProperties_ = false;
  std::string failure_;
};

using CGImageDestinationRef = std::shared_ptr<CGImageDestination>;

inline CGImageDestinationRef CGImageDestinationCreateWithData(std::shared_ptr<Data> data, const std::string& type,
                                                              size_t count,
                                                              const Value::Dictionary* options = nullptr) {
  return CGImageDestination::createWithData(std::move(data), type, count, options);
}
inline void CGImageDestinationAddImage(const CGImageDestinationRef& destination, CGImageRef image,
                                       const Value::Dictionary* properties) {
  if (destination) destination->addImage(std::move(image), properties);
}
inline void CGImageDestinationAddImageAndMetadata(const CGImageDestinationRef& destination, CGImageRef image,
                                                  CGImageMetadataRef metadata, const Value::Dictionary* properties) {
  if (destination) destination->addImageAndMetadata(std::move(image), std::move(metadata), properties);
}
inline bool CGImageDestinationFinalize(const CGImageDestinationRef& destination) {
  return destination && destination->finalize();
}
