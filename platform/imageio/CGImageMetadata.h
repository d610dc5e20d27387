// What an image file holds beside its property dictionaries (the platform's CGImageMetadata): its
// colour profile, its XMP packet and its maker notes, handed to a destination so that a rewrite
// keeps what it does not change.
#pragma once

#include <memory>

#include "platform/foundation/Data.h"

class CGImageMetadata {
 public:
  // The metadata of the file's bytes; read when a destination writes it.
  static std::shared_ptr<const CGImageMetadata> createWithData(std::shared_ptr<const Data> file) {
    return std::shared_ptr<const CGImageMetadata>(new CGImageMetadata(std::move(file), false));
  }
  // Only the colour profile, which is part of how the pixels look rather than metadata.
  std::shared_ptr<const CGImageMetadata> copyKeepingColorProfileOnly() const {
    return std::shared_ptr<const CGImageMetadata>(new CGImageMetadata(file_, true));
  }

  const std::shared_ptr<const Data>& file() const { return file_; }
  bool colorProfileOnly() const { return colorProfileOnly_; }

 private:
  CGImageMetadata(std::shared_ptr<const Data> file, bool colorProfileOnly)
      : file_(std::move(file)), colorProfileOnly_(colorProfileOnly) {}
  std::shared_ptr<const Data> file_;
  bool colorProfileOnly_;
};

using CGImageMetadataRef = std::shared_ptr<const CGImageMetadata>;
