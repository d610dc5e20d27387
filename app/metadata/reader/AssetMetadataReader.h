// Reads one asset's metadata dictionary: the photo's image properties or the video's facts, with
// "Filename", "Size" and the localized "File Attributes", as the pager's metadata load builds it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/photos/PhotosTypes.h"

class AVAsset;
class CGImageSource;
class PHAsset;

class AssetMetadataReader {
 public:
  // Dictionary keys.
  static constexpr const char* kFilenameKey = "Filename";
  static constexpr const char* kSizeKey = "Size";
  static constexpr const char* kCodecKey = "Codec";
  static constexpr const char* kFormatKey = "Format";
  static constexpr const char* kDurationKey = "Duration";
  static constexpr const char* kResolutionKey = "Resolution";
  static constexpr const char* kFileAttributesKey = "File Attributes";  // stored under its localized text

  // The asset's file name (its "filename" value).
  static std::string fileName(const PHAsset& asset);
  // The five strings from the library's record: dates in short styles, "yes"/"no", "%f" coordinates;
  // a missing date or place reads as the localized "(empty)".
  static Value::Dictionary fileAttributesForAsset(const PHAsset& asset);
  // The photo's image properties (none when the bytes are no readable image) with "Filename",
  // "Size" of the bytes and the localized "File Attributes".
  static Value::Dictionary metadataForPhoto(const PHAsset& asset, const Data& imageData);
  // The same from the image source of the photo's file (its properties and byte size).
  static Value::Dictionary metadataForPhoto(const PHAsset& asset, const CGImageSource& source);
  // The video's entries, in the order they are written. *located tells whether a location item was found.
  static Value::Dictionary metadataForVideo(const PHAsset& asset, const std::shared_ptr<AVAsset>& movie, bool* located);
  // Whether the photo's GPS dictionary holds both a latitude and a longitude (the map can show it).
  static bool photoHasMapLocation(const Value::Dictionary& metadata);

  // One finished load.
  struct Result {
    PHAssetMediaType mediaType = PHAssetMediaTypeUnknown;
    Value::Dictionary metadata;
    bool mapEnabled = false;
    // "photo error" or "video error" (localized) when the library delivered nothing.
    std::optional<std::string> failure;
  };
  using ProgressHandler = std::function<void(double progress, const std::shared_ptr<Error>& error)>;
  // Given the result to keep: a handler that takes it by value has it without a copy.
  using ResultHandler = std::function<void(Result result)>;

  // Asks the default image manager for the photo's image source or the video's movie, with network
  // access and download progress; the handlers run on the library's threads. Only the parts of a
  // photo's file its properties need are read: its bytes are read where they are used (a share, a
  // save). Returns the request id.
  static PHImageRequestID loadMetadata(const std::shared_ptr<PHAsset>& asset, ProgressHandler progressHandler,
                                       ResultHandler resultHandler);
  // The same, waiting for the result (for the command-line job; never on the library's threads).
  static Result readMetadata(const std::shared_ptr<PHAsset>& asset);

 private:
  static PHImageRequestID load(const std::shared_ptr<PHAsset>& asset, bool synchronous, ProgressHandler progressHandler,
                               ResultHandler resultHandler);
};
