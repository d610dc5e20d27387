// What an image file holds beside its property dictionaries (the platform's CGImageMetadata): its
// colour profile, its XMP packet and its maker notes, handed to a destination so that a rewrite
// keeps what it does not change.
#pragma once

#include <memory>

#include "platform/foundation/Data.h"

namespace ImageMetadata {
struct Reading;
}

class CGImageMetadata {
 public:
  // The metadata of the file's bytes; read when a destination writes it, unless the reading of a
  // source that has read them already comes with them.
  static std::shared_ptr<const CGImageMetadata>
  createWithData(std::shared_ptr<const Data> file, std::shared_ptr<const ImageMetadata::Reading> reading = nullptr) {
    return std::shared_ptr<const CGImageMetadata>(new CGImageMetadata(std::move(file), false, std::move(reading)));
  }
  // Only the colour profile, which is part of how the pixels look rather than metadata.
  std::shared_ptr<const CGImageMetadata> copyKeepingColorProfileOnly() const {
    return std::shared_ptr<const CGImageMetadata>(new CGImageMetadata(file_, true, reading_));
  }

  const std::shared_ptr<const Data>& file() const { return file_; }
  bool colorProfileOnly() const { return colorProfileOnly_; }
  const std::shared_ptr<const ImageMetadata::Reading>& reading() const { return reading_; }

 private:
  CGImageMetadata(std::shared_ptr<const Data> file, bool colorProfileOnly,
                  std::shared_ptr<const ImageMetadata::Reading> reading)
      : file_(std::move(file)), colorProfileOnly_(colorProfileOnly), reading_(std::move(reading)) {}
  std::shared_ptr<const Data> file_;
  bool colorProfileOnly_;
  std::shared_ptr<const ImageMetadata::Reading> reading_;
};

using CGImageMetadataRef = std::shared_ptr<const CGImageMetadata>;
