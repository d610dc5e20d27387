// Image destinations (the platform's CGImageDestination): encode images with their properties into data.
//
// Every save of a photo starts here. The path, step by step, and the file that holds each step:
//   1. CGImageDestination.cpp, finalize: checks that the properties fit their tags, splits the
//      source file the metadata came from along its container (readSource; a source with two Exif
//      blocks or two XMP packets is refused, as the rewrite edits one of each), asks for the rewrite of
//      its metadata blocks, picks the quality and writes the container's file.
//   2. The metadata rewrite (MetadataRewrite.cpp, with the pieces MetadataRewriteParts.h names):
//      what the properties change against the source's reading, in the source's own blocks; the
//      Exif block edited in place (ExifRewrite.cpp, through the TIFF editor, TiffEdit.cpp), the IPTC
//      block (IptcRewrite.cpp), the XMP mirrors of edited values (XmpMirrors.cpp); the property
//      values become tag values in TagValueWriters.cpp.
//   3. The container's assembly: a JPEG's segments, picture and trailer (JpegFile.cpp, the picture
//      encoded or streamed from the source's decoder by JpegCodec.cpp), a PNG's chunks (PngFile.cpp),
//      a HEIF's boxes (HeifCodec.cpp), a TIFF's structure (TiffFile.cpp).
// docs/saving-photos.md says what a save keeps.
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
  // Whether finalize refused the metadata it was to start from: its file holds two Exif blocks or two
  // XMP packets, or one it cannot read, of which an edit would change one and leave the other. The
  // failure reason says which ("the file holds two Exif blocks; it was not changed").
  bool refusedMetadata() const { return refusedMetadata_; }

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
  bool refusedMetadata_ = false;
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
