// What an image file holds beside its property dictionaries (the platform's CGImageMetadata): every
// metadata block of the file, handed to a destination so that a rewrite keeps what it does not change.
#pragma once

#include <memory>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace ImageMetadata {
struct Reading;
}

class CGImageMetadata {
 public:
  // The metadata of the file's bytes, with the properties the file's image source read from them
  // (a destination writes only what differs from those); read when a destination writes it, unless
  // the reading of a source that has read them already comes with them.
  static std::shared_ptr<const CGImageMetadata>
  createWithData(std::shared_ptr<const Data> file, std::shared_ptr<const Value::Dictionary> properties,
                 std::shared_ptr<const ImageMetadata::Reading> reading = nullptr) {
    return std::shared_ptr<const CGImageMetadata>(
        new CGImageMetadata(std::move(file), std::move(properties), false, std::move(reading)));
  }
  // Only the colour profile, which is part of how the pixels look rather than metadata.
  std::shared_ptr<const CGImageMetadata> copyKeepingColorProfileOnly() const {
    return std::shared_ptr<const CGImageMetadata>(new CGImageMetadata(file_, properties_, true, reading_));
  }

  const std::shared_ptr<const Data>& file() const { return file_; }
  const std::shared_ptr<const Value::Dictionary>& properties() const { return properties_; }
  bool colorProfileOnly() const { return colorProfileOnly_; }
  const std::shared_ptr<const ImageMetadata::Reading>& reading() const { return reading_; }

 private:
  CGImageMetadata(std::shared_ptr<const Data> file, std::shared_ptr<const Value::Dictionary> properties,
                  bool colorProfileOnly, std::shared_ptr<const ImageMetadata::Reading> reading)
      : file_(std::move(file)), properties_(std::move(properties)), colorProfileOnly_(colorProfileOnly),
        reading_(std::move(reading)) {}
  std::shared_ptr<const Data> file_;
  std::shared_ptr<const Value::Dictionary> properties_;
  bool colorProfileOnly_;
  std::shared_ptr<const ImageMetadata::Reading> reading_;
};

using CGImageMetadataRef = std::shared_ptr<const CGImageMetadata>;
