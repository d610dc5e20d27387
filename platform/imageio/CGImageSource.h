// Image sources (the platform's CGImageSource): an image file's type, properties and pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageMetadata.h"

namespace ImageCodec {
struct JpegInfo;
}
class WorkAhead;

inline constexpr const char* kCGImageSourceErrorDomain = "CGImageSourceErrorDomain";

class CGImageSource : public std::enable_shared_from_this<CGImageSource> {
 public:
  enum class Status { Complete, UnknownType, InvalidData };

  // The decoding budget: pixels of images claiming more than this many are never decoded (a small
  // file can claim gigabytes). A setting; values outside 1 to 2^28 restore the default of 120 million.
  static int64_t pixelBudget();
  static void setPixelBudget(int64_t pixels);

  ~CGImageSource();

  // Always makes a source, as the platform does; unreadable data shows in its type and status.
  // While a source made on the same thread from equal bytes is held, that one is returned.
  static std::shared_ptr<CGImageSource> createWithData(const Data& data);
  static std::shared_ptr<CGImageSource> createWithData(Data&& data);
  // nullptr when the file cannot be read. Of a JPEG file only the segments before the image data
  // are read for the type and properties; the whole file is read once when its bytes, pixels or
  // metadata are asked for. With exifOnly a JPEG's XMP and IPTC segments are left out: its
  // properties are then the image's and its Exif's only (what a photo library's index needs), and
  // where its Exif reads plainly only its size, orientation, dates and place (ExifIndexFacts.h).
  static std::shared_ptr<CGImageSource> createWithPath(const std::string& path, bool exifOnly = false);
  // The source createWithPath makes of the file at path, made from the bytes the caller knows the
  // file holds (it has just written them): a JPEG's head is taken from them instead of the file.
  // The file is read as createWithPath reads it where the bytes are no JPEG.
  static std::shared_ptr<CGImageSource> createWithFileBytes(const std::string& path, const Data& bytes,
                                                            bool exifOnly = false);
  // A source of the file at path whose type and properties were read from it before (and kept):
  // nothing is read now; its bytes are read when asked for, as for a source made from a path.
  static std::shared_ptr<CGImageSource> createWithKnownProperties(const std::string& path, uint64_t byteSize,
                                                                  std::string type, Value::Dictionary properties);

  // "public.jpeg", "public.png", "public.tiff", "public.heic", or "" when the data is no known image.
  const std::string& type() const { return type_; }
  // One image for a readable file, none otherwise.
  size_t count() const { return status_ == Status::Complete ? 1 : 0; }
  Status status() const { return status_; }
  // Why the data could not be read (empty when it could).
  const std::string& failureReason() const { return failure_; }

  // The properties as the platform shows them, or nullopt for an index out of range or unreadable data.
  // A JPEG made from data has its metadata read when its properties or metadata are first asked
  // for, once (a second asker waits for the reading under way).
  std::optional<Value::Dictionary> copyPropertiesAtIndex(size_t index) const;
  // The properties themselves (empty for unreadable data), read first if they wait.
  const Value::Dictionary& properties() const;
  // The orientation (1 to 8) the properties show, 1 where they show none; for a JPEG whose Exif reads
  // plainly without reading the rest of its metadata.
  int orientation() const;
  // The pixel width and height the properties show (zero where they show none), without waiting
  // for a JPEG's metadata.
  std::pair<size_t, size_t> pixelSize() const;
  // What the file holds beside its properties (colour profile, XMP, maker notes); nullptr as above.
  CGImageMetadataRef copyMetadataAtIndex(size_t index) const;
  // Where the file holds a location, read through the one list of places that the removal of the
  // place goes through too (ImagePlaces.h: every Exif block and XMP packet, the extended XMP, the
  // Photoshop resources', every further picture's, a PNG's raw profiles, every page of a TIFF).
  // A block that cannot be read (an XMP packet the toolkit refuses that may name a place, a text
  // chunk that does not inflate) is told apart when `original` holds it byte for byte: a save passed
  // it through untouched, and it says no more than it did there. nullopt when the file's structure
  // cannot be read.
  struct Places {
    std::vector<std::string> holding;             // where a location is
    std::vector<std::string> unreadable;          // blocks that cannot be read, not as the original has them
    std::vector<std::string> unreadableAsBefore;  // blocks that cannot be read, the original's own bytes
  };
  std::optional<Places> copyPlaces(const CGImageSource* original = nullptr) const;
  // The decoded pixels (JPEG, PNG, TIFF, HEIF), or nullptr with the reason in error.
  CGImageRef createImageAtIndex(size_t index, Error* error = nullptr) const;
  // The pixels a screen of minWidth x minHeight needs: a JPEG decoded at the smallest of its DCT
  // scales n/8 whose picture covers that size (both sides at least as large; the full size when
  // none smaller does), other types whole. Orientation as createImageAtIndex leaves it.
  CGImageRef createImageCoveringSize(size_t index, size_t minWidth, size_t minHeight, Error* error = nullptr) const;
  // The size createImageCoveringSize decodes a picture of type and width x height at.
  static std::pair<size_t, size_t> decodedSizeCovering(const std::string& type, size_t width, size_t height,
                                                       size_t minWidth, size_t minHeight);

  // The file's bytes (read now if the source was made from a path and has not read them yet; empty
  // when the file can no longer be read).
  const Data& data() const;
  // The same bytes as the optional a data handler takes, so that handing them over copies nothing
  // (and a source asked for again with them on this thread is found without comparing them).
  const std::optional<Data>& dataOptional() const;
  // The size of the file or data in bytes.
  uint64_t byteSize() const { return byteSize_; }

 private:
  explicit CGImageSource(Data data);
  CGImageSource() = default;
  static std::shared_ptr<CGImageSource> made(Data data);
  static std::shared_ptr<CGImageSource> heifFromFile(int fd, const std::string& path, uint64_t size);
  // A source of a JPEG file of byteSize bytes at path from its head (the segments before its image data).
  static std::shared_ptr<CGImageSource> fromJpegHead(const std::string& path, uint64_t byteSize, const Data& head,
                                                     bool exifOnly);
  // The type, status and properties from the whole file or from its head; with metadataLater a
  // JPEG's metadata is left to the first caller to ask (bytes are then data_).
  void readProperties(const Data& bytes, bool metadataLater = false);
  // Always holds the bytes once made from data or once data() has read them.
  mutable std::optional<Data> data_;
  // Made from a path with only the head read: the path whose bytes data() reads once.
  std::string path_;
  mutable std::once_flag dataRead_;
  uint64_t byteSize_ = 0;
  std::string type_;
  Status status_ = Status::UnknownType;
  std::string failure_;
  mutable Value::Dictionary properties_;
  // A JPEG's frame and JFIF facts while its metadata waits to be read into properties_.
  std::unique_ptr<const ImageCodec::JpegInfo> jpegInfo_;
  std::shared_ptr<WorkAhead> metadataRead_;  // the reading of jpegInfo_'s metadata, by its first asker
  void readMetadata() const;
  std::shared_ptr<const ImageMetadata::Reading> reading_;  // the metadata as read, when it could be
};

using CGImageSourceRef = std::shared_ptr<CGImageSource>;

// The platform's C functions over the class above.
inline CGImageSourceRef CGImageSourceCreateWithData(const Data& data) { return CGImageSource::createWithData(data); }
// An empty string stands for the platform's NULL type.
inline std::string CGImageSourceGetType(const CGImageSourceRef& source) {
  return source ? source->type() : std::string();
}
inline size_t CGImageSourceGetCount(const CGImageSourceRef& source) { return source ? source->count() : 0; }
inline std::optional<Value::Dictionary> CGImageSourceCopyPropertiesAtIndex(const CGImageSourceRef& source,
                                                                           size_t index) {
  return source ? source->copyPropertiesAtIndex(index) : std::nullopt;
}
inline CGImageMetadataRef CGImageSourceCopyMetadataAtIndex(const CGImageSourceRef& source, size_t index) {
  return source ? source->copyMetadataAtIndex(index) : nullptr;
}
inline CGImageRef CGImageSourceCreateImageAtIndex(const CGImageSourceRef& source, size_t index) {
  return source ? source->createImageAtIndex(index) : nullptr;
}

// Decodes the pixels of JPEG, PNG, TIFF or HEIF bytes; nullptr with a reason for anything else.
CGImageRef CGImageDecode(const Data& data, const std::string& type, std::string* reason);
